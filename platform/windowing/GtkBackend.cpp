// Shows the platform's dialogs with GTK 3. Each control of the template becomes a widget at its
// pixel rectangle in a fixed layout; what the user does is reported back through the events
// table, and owner-drawn controls show the pixels the platform hands over. All calls come from the
// thread that runs the dialog.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "backends/Windowing.h"

namespace {

// Owners for what GTK, GLib and cairo hand out, each freed by its own function.
template <typename T, void (*Free)(T*)>
struct FreeWith
{
    void operator()(T* p) const
    {
        if (p != nullptr)
            Free(p);
    }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, FreeWith<T, Free>>;

// g_object_unref takes an untyped pointer, so it cannot itself be the Free argument for a given T;
// this wrapper has the typed signature that FreeWith asks for.
template <typename T>
void UnrefObject(T* object)
{
    g_object_unref(object);
}

using CssProvider = Owned<GtkCssProvider, UnrefObject<GtkCssProvider>>;
using MainLoop = Owned<GMainLoop, g_main_loop_unref>;
using WidgetList = Owned<GList, g_list_free>;
using Surface = Owned<cairo_surface_t, cairo_surface_destroy>;
// A top-level window is GTK's until destroyed: the owner destroys it.
using TopLevel = Owned<GtkWidget, gtk_widget_destroy>;

// The cast to GCallback hides the handler's signature from the compiler, so each handler must
// match its signal by hand. The data pointer reaches the handler as its last argument, and it is
// also the key by which ~GlyphoraDialog finds the handlers to disconnect.
template <typename F>
void Connect(gpointer instance, const char* signal, F handler, gpointer data)
{
    g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr,
                          static_cast<GConnectFlags>(0));
}

GtkWindow* AsWindow(GtkWidget* w) { return reinterpret_cast<GtkWindow*>(w); }

// Runs what the toolkit still has queued (a destroyed window's last events among them).
void Drain()
{
    // FALSE keeps an iteration from blocking if the queue turns out to be empty.
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

// Pixels as a cairo surface of their own (premultiplied ARGB, as cairo keeps them).
Surface SurfaceOf(const GlyphoraPixels& p)
{
    // An empty picture gives a null surface, which PaintPixels takes as nothing to draw.
    if (p.width <= 0 || p.height <= 0 || p.argb == nullptr)
        return nullptr;
    // cairo chooses the stride of its own surface, while the source rows lie end to end, so the
    // rows are copied one by one. With a width of 3, source row 2 starts at pixel 6 and 12 bytes
    // are copied to data + 2 * stride.
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p.width, p.height));
    // cairo must finish its pending drawing before the bytes are touched directly, and must be
    // told afterwards, by the mark_dirty call below, that they changed.
    cairo_surface_flush(s.get());
    unsigned char* data = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    for (int y = 0; y < p.height; ++y)
        std::memcpy(data + y * stride, p.argb + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width),
                    static_cast<std::size_t>(p.width) * 4);
    cairo_surface_mark_dirty(s.get());
    return s;
}

void PaintPixels(cairo_t* cr, const GlyphoraPixels& pixels)
{
    // The context takes its own reference to the source surface, so releasing ours at the end of
    // the block is fine.
    if (const Surface surface = SurfaceOf(pixels)) {
        cairo_set_source_surface(cr, surface.get(), 0, 0);
        cairo_paint(cr);
    }
}

// The frame of a realised window, or its position and size while it is not mapped.
GlyphoraRect FrameOf(GtkWidget* window)
{
    // The two branches measure different things: the frame extents of a mapped window include the
    // window manager's border and title bar, while the GTK size used before mapping does not. An
    // unmapped window at 100,50 of size 300 x 200 gives {100, 50, 400, 250}.
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk != nullptr && gtk_widget_get_mapped(window)) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return GlyphoraRect{frame.x, frame.y, frame.x + frame.width, frame.y + frame.height};
    }
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(AsWindow(window), &x, &y);
    gtk_window_get_size(AsWindow(window), &w, &h);
    return GlyphoraRect{x, y, x + w, y + h};
}

// The data pointer of a control's signal handlers: it leads a handler to the dialog's events table
// and to the index to report. Its address must not change once a handler is connected.
struct ControlSlot
{
    GlyphoraDialog* dialog = nullptr;
    int index = 0;
    std::uint32_t kind = GLYPHORA_CONTROL_TEXT_LEFT;
    GtkWidget* widget = nullptr; // the fixed layout's, destroyed with the window
    // These stay 0 when the template gives no usable pixels, and the draw handler then paints
    // nothing.
    int iconWidth = 0, iconHeight = 0;
    std::vector<std::uint32_t> icon;
};

} // namespace

struct GlyphoraDialog
{
    // The events table is copied, so the caller's may go once this returns, but its context
    // pointer must outlive the dialog. The window has to come first, because the later steps use
    // its screen and fill it. Only the fixed layout is shown here; the window itself is realised
    // but stays hidden until RunModal.
    GlyphoraDialog(const GlyphoraDialogLayout& layout, const GlyphoraDialogEvents& reports) : events(reports)
    {
        CreateWindow(layout);
        ApplyTemplateLook();
        AddControls(layout);
        ConnectWindowSignals();
        gtk_widget_show_all(fixed);
        gtk_widget_realize(window.get());
    }

    ~GlyphoraDialog()
    {
        // Nothing is reported while the widgets go.
        for (ControlSlot& slot : slots)
            if (slot.widget != nullptr)
                g_signal_handlers_disconnect_matched(slot.widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &slot);
        // The controls' handlers were connected with their slot as data and the window's with the
        // dialog, hence the two ways of matching.
        g_signal_handlers_disconnect_matched(window.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        loop.reset();
        window.reset();
        // Runs after the window is destroyed, so the events left by that are handled before the
        // caller goes on.
        Drain();
    }

    GlyphoraDialog(const GlyphoraDialog&) = delete;
    GlyphoraDialog& operator=(const GlyphoraDialog&) = delete;

    // Returns null for an index outside the template, -1 included. A slot that is returned can
    // still have a null widget, if its kind was not known to AddControl.
    ControlSlot* Slot(int index)
    {
        if (index < 0 || static_cast<std::size_t>(index) >= slots.size())
            return nullptr;
        return &slots[static_cast<std::size_t>(index)];
    }

    GlyphoraDialogEvents events;
    TopLevel window;
    GtkWidget* fixed = nullptr; // the window's child
    // Sized once in AddControls and not resized after that, since signal handlers hold pointers to
    // the elements.
    std::vector<ControlSlot> slots;
    // Null until RunModal creates it, which is how EndModal tells whether there is a loop to quit.
    MainLoop loop;
    // Set by EndModal and not cleared again, so a dialog that was ended before RunModal is not
    // shown at all.
    bool ended = false;

private:
    void CreateWindow(const GlyphoraDialogLayout& layout)
    {
        window.reset(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        GtkWindow* w = AsWindow(window.get());
        gtk_window_set_title(w, layout.caption != nullptr ? layout.caption : "");
        gtk_window_set_resizable(w, FALSE);
        gtk_window_set_modal(w, TRUE);
        gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DIALOG);
        gtk_window_set_skip_taskbar_hint(w, layout.owner != nullptr);
        // The owner is cast without a check, so it must be a GtkWindow, such as the pointer
        // NativeWindow returns for another dialog.
        if (layout.owner != nullptr)
            gtk_window_set_transient_for(w, static_cast<GtkWindow*>(layout.owner));
        // This name is what the #glyphora-dialog selectors in ApplyTemplateLook match; the two
        // must change together.
        gtk_widget_set_name(window.get(), "glyphora-dialog");
    }

    // The template's small dialog font and tight buttons, so texts fit their rectangles.
    void ApplyTemplateLook()
    {
        const CssProvider css(gtk_css_provider_new());
        gtk_css_provider_load_from_data(css.get(),
                                        "#glyphora-dialog, #glyphora-dialog * { font-family: \"DejaVu Sans Condensed\", \"Liberation Sans Narrow\", Sans; font-size: 10px; }"
                                        "#glyphora-dialog button { padding: 0; min-height: 0; min-width: 0; }",
                                        -1, nullptr);
        // A provider added to one widget's style context would not reach its children, so it is
        // added to the screen, and the selectors limit it to these dialogs. The screen keeps its
        // own reference, so css can be released on return.
        gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window.get()),
                                                  reinterpret_cast<GtkStyleProvider*>(css.get()),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }

    void AddControls(const GlyphoraDialogLayout& layout)
    {
        fixed = gtk_fixed_new();
        // The window cannot be resized by the user, so this request is what gives it the
        // template's client size.
        gtk_widget_set_size_request(fixed, layout.client_width, layout.client_height);
        gtk_container_add(reinterpret_cast<GtkContainer*>(window.get()), fixed);
        // All slots first: the signal handlers keep their addresses.
        slots.resize(layout.control_count);
        // A slot's index is its control's position in the template, and the same number is used in
        // the events and in calls such as SetControlText. A control of unknown kind keeps its
        // slot, so those after it do not shift: if control 2 gets no widget, control 3 is still
        // slots[3].
        for (std::uint32_t i = 0; i < layout.control_count; ++i) {
            slots[i].dialog = this;
            slots[i].index = static_cast<int>(i);
            slots[i].kind = layout.controls[i].kind;
        }
        for (std::uint32_t i = 0; i < layout.control_count; ++i)
            AddControl(slots[i], layout.controls[i]);
    }

    void ConnectWindowSignals()
    {
        // Returning FALSE would let GTK destroy the window while the dialog still owns it and its
        // loop still runs.
        Connect(window.get(), "delete-event", +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
            const auto& e = static_cast<GlyphoraDialog*>(self)->events;
            e.close_box(e.context);
            return TRUE; // the dialog decides whether it closes
        }, this);
        // The window's handler runs before the key is passed to the focused widget, so Escape
        // works wherever the focus is. FALSE for other keys lets GTK carry on with them: space on
        // a button, Tab, Enter for the default button.
        Connect(window.get(), "key-press-event", +[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
            if (key->keyval != GDK_KEY_Escape)
                return FALSE;
            const auto& e = static_cast<GlyphoraDialog*>(self)->events;
            e.escape(e.context);
            return TRUE;
        }, this);
    }

    // Builds the widget for the control's kind and places it. A kind without a case leaves
    // slot.widget null, which RedrawControl, FocusControl and the destructor test for.
    void AddControl(ControlSlot& slot, const GlyphoraControlLayout& c)
    {
        GtkWidget* w = nullptr;
        switch (c.kind) {
        case GLYPHORA_CONTROL_PUSH_BUTTON:
        case GLYPHORA_CONTROL_DEFAULT_PUSH_BUTTON:
            w = MakeButton(slot, c);
            break;
        case GLYPHORA_CONTROL_GROUP_BOX:
            w = gtk_frame_new(c.text);
            gtk_frame_set_label_align(reinterpret_cast<GtkFrame*>(w), 0.5f, 0.5f);
            break;
        case GLYPHORA_CONTROL_TEXT_LEFT:
        case GLYPHORA_CONTROL_TEXT_CENTRE:
        case GLYPHORA_CONTROL_TEXT_RIGHT:
            w = MakeLabel(c);
            break;
        case GLYPHORA_CONTROL_ICON:
            w = MakeIcon(slot, c);
            break;
        case GLYPHORA_CONTROL_OWNER_DRAW_BUTTON:
            w = MakeOwnerDrawn(slot);
            break;
        default:
            break;
        }
        if (w == nullptr)
            return;
        slot.widget = w;
        // The template gives edges, GTK wants a size and a position: {10, 20, 85, 34} becomes 75 x
        // 14 at 10,20.
        gtk_widget_set_size_request(w, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top);
        gtk_fixed_put(reinterpret_cast<GtkFixed*>(fixed), w, c.rect.left, c.rect.top);
    }

    GtkWidget* MakeButton(ControlSlot& slot, const GlyphoraControlLayout& c)
    {
        GtkWidget* w = gtk_button_new_with_label(c.text);
        // "clicked" is emitted for the mouse and the keyboard alike, so a plain button reports one
        // activated event and no pressed or released.
        Connect(w, "clicked", +[](GtkButton*, gpointer s) {
            auto* cs = static_cast<ControlSlot*>(s);
            cs->dialog->events.activated(cs->dialog->events.context, cs->index);
        }, &slot);
        if (c.kind == GLYPHORA_CONTROL_DEFAULT_PUSH_BUTTON) {
            // GTK accepts a widget as the window's default only if it has been marked as able to
            // be one, so this comes first.
            gtk_widget_set_can_default(w, TRUE);
            gtk_window_set_default(AsWindow(window.get()), w);
        }
        return w;
    }

    static GtkWidget* MakeLabel(const GlyphoraControlLayout& c)
    {
        GtkWidget* w = gtk_label_new(c.text);
        // GTK takes the alignment as a fraction of the free width: 0 is left, 0.5 the centre, 1
        // right.
        const float x = c.kind == GLYPHORA_CONTROL_TEXT_LEFT ? 0.0f : c.kind == GLYPHORA_CONTROL_TEXT_CENTRE ? 0.5f : 1.0f;
        gtk_label_set_xalign(reinterpret_cast<GtkLabel*>(w), x);
        gtk_label_set_yalign(reinterpret_cast<GtkLabel*>(w), 0.0f);
        // Never wider than the template says: a long text is cut, the layout stays.
        gtk_label_set_ellipsize(reinterpret_cast<GtkLabel*>(w), PANGO_ELLIPSIZE_END);
        return w;
    }

    static GtkWidget* MakeIcon(ControlSlot& slot, const GlyphoraControlLayout& c)
    {
        GtkWidget* w = gtk_drawing_area_new();
        // The pixels are copied into the slot because drawing happens later, when the caller's
        // layout may be gone. A 32 x 32 icon copies 1024 values.
        if (c.icon.argb != nullptr && c.icon.width > 0 && c.icon.height > 0) {
            slot.iconWidth = c.icon.width;
            slot.iconHeight = c.icon.height;
            slot.icon.assign(c.icon.argb, c.icon.argb + static_cast<std::size_t>(c.icon.width) *
                                                            static_cast<std::size_t>(c.icon.height));
        }
        Connect(w, "draw", +[](GtkWidget*, cairo_t* cr, gpointer s) -> gboolean {
            auto* cs = static_cast<ControlSlot*>(s);
            PaintPixels(cr, GlyphoraPixels{cs->iconWidth, cs->iconHeight, cs->icon.data()});
            return TRUE;
        }, &slot);
        return w;
    }

    // A drawing area showing the platform's pixels, taking the mouse, space and the focus.
    static GtkWidget* MakeOwnerDrawn(ControlSlot& slot)
    {
        GtkWidget* w = gtk_drawing_area_new();
        // By default a drawing area takes no focus and is not sent button or key events, so both
        // have to be asked for before the handlers below can run.
        gtk_widget_set_can_focus(w, TRUE);
        gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK |
                                     GDK_FOCUS_CHANGE_MASK);
        // The pixels are asked for again at each draw, so a change in the control's look only
        // needs RedrawControl. PaintPixels copies them before the handler returns.
        Connect(w, "draw", +[](GtkWidget*, cairo_t* cr, gpointer s) -> gboolean {
            auto* cs = static_cast<ControlSlot*>(s);
            const auto& e = cs->dialog->events;
            PaintPixels(cr, e.paint(e.context, cs->index));
            return TRUE;
        }, &slot);
        ConnectMouse(w, slot);
        ConnectKeyboard(w, slot);
        return w;
    }

    static void ConnectMouse(GtkWidget* w, ControlSlot& slot)
    {
        Connect(w, "button-press-event", +[](GtkWidget* widget, GdkEventButton* b, gpointer s) -> gboolean {
            // On a double click GTK sends an extra GDK_2BUTTON_PRESS besides the two ordinary
            // presses. Dropping it keeps one pressed event for each real press.
            if (b->button != 1 || b->type != GDK_BUTTON_PRESS)
                return FALSE;
            auto* cs = static_cast<ControlSlot*>(s);
            // A drawing area does not take the focus on a click by itself, as a button does.
            gtk_widget_grab_focus(widget);
            cs->dialog->events.pressed(cs->dialog->events.context, cs->index);
            return TRUE;
        }, &slot);
        Connect(w, "button-release-event", +[](GtkWidget* widget, GdkEventButton* b, gpointer s) -> gboolean {
            if (b->button != 1)
                return FALSE;
            auto* cs = static_cast<ControlSlot*>(s);
            // While the button is held the widget keeps getting the mouse, so the release may come
            // from outside it, even at negative coordinates. In a control 75 wide, x = 74.5 is
            // inside and 75 is outside. The release is reported either way, so that the pressed
            // look can end.
            const bool inside = b->x >= 0 && b->y >= 0 && b->x < gtk_widget_get_allocated_width(widget) &&
                                b->y < gtk_widget_get_allocated_height(widget);
            cs->dialog->events.released(cs->dialog->events.context, cs->index, inside ? 1 : 0);
            return TRUE;
        }, &slot);
    }

    static void ConnectKeyboard(GtkWidget* w, ControlSlot& slot)
    {
        // Space reports activated at once, as a plain button's click does, without a pressed and
        // released pair.
        Connect(w, "key-press-event", +[](GtkWidget*, GdkEventKey* key, gpointer s) -> gboolean {
            if (key->keyval != GDK_KEY_space)
                return FALSE;
            auto* cs = static_cast<ControlSlot*>(s);
            cs->dialog->events.activated(cs->dialog->events.context, cs->index);
            return TRUE;
        }, &slot);
        // The focus handlers return FALSE so that GTK's own focus handling still runs.
        Connect(w, "focus-in-event", +[](GtkWidget*, GdkEvent*, gpointer s) -> gboolean {
            auto* cs = static_cast<ControlSlot*>(s);
            cs->dialog->events.focus_changed(cs->dialog->events.context, cs->index);
            return FALSE;
        }, &slot);
        // An index of -1 says that no owner-drawn control has the focus. Moving from owner-drawn
        // control 2 to 5 reports -1 and then 5; moving to a plain button reports just the -1,
        // since plain buttons have no focus handler.
        Connect(w, "focus-out-event", +[](GtkWidget*, GdkEvent*, gpointer s) -> gboolean {
            auto* cs = static_cast<ControlSlot*>(s);
            cs->dialog->events.focus_changed(cs->dialog->events.context, -1);
            return FALSE;
        }, &slot);
    }
};

namespace {

// No exception leaves a table function: the platform's side is plain C.
template <typename F, typename R>
R Guarded(F f, R failed)
{
    try {
        return f();
    } catch (...) {
        return failed;
    }
}

int32_t HasDisplay()
{
    // GTK is initialised by the first call, and the other functions of the table rely on that. The
    // answer is kept, so a display that appears later is not noticed. gtk_init_check returns FALSE
    // where gtk_init would end the process.
    static const bool display = gtk_init_check(nullptr, nullptr) != FALSE;
    return display ? 1 : 0;
}

// Measures from the origin to the furthest right and bottom edges of the monitors. 1920 x 1080 at
// 0,0 with 1280 x 1024 at 1920,0 gives {0, 0, 3200, 1080}. Without a display or monitors the
// rectangle is empty.
GlyphoraRect VirtualScreen()
{
    GdkDisplay* display = gdk_display_get_default();
    GlyphoraRect r{0, 0, 0, 0};
    const int n = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < n; ++i) {
        GdkRectangle g;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
        r.right = std::max(r.right, g.x + g.width);
        r.bottom = std::max(r.bottom, g.y + g.height);
    }
    return r;
}

// The pointer is only compared with GTK's list of top-level windows and not dereferenced, so a
// caller may ask about a pointer of unknown origin. Freeing the list leaves the windows alone.
int32_t IsToolkitWindow(void* window)
{
    if (window == nullptr)
        return 0;
    const WidgetList all(gtk_window_list_toplevels());
    for (GList* i = all.get(); i != nullptr; i = i->next)
        if (i->data == window)
            return 1;
    return 0;
}

int32_t ToolkitWindowRect(void* window, GlyphoraRect* rect, int32_t* minimised)
{
    // The window is checked before the cast, so a foreign pointer is not used as a widget. When 0
    // is returned, the outputs are left as they were.
    if (!IsToolkitWindow(window) || rect == nullptr || minimised == nullptr)
        return 0;
    auto* w = static_cast<GtkWidget*>(window);
    GdkWindow* gdk = gtk_widget_get_window(w);
    *minimised = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0 ? 1 : 0;
    *rect = FrameOf(w);
    return 1;
}

GlyphoraDialog* CreateDialog(const GlyphoraDialogLayout* layout, const GlyphoraDialogEvents* events)
{
    // A smaller size means a caller built with a shorter struct, whose missing fields would be
    // read past its end. A larger one is accepted, and the extra fields are ignored.
    if (layout == nullptr || events == nullptr || layout->size < sizeof(GlyphoraDialogLayout) ||
        events->size < sizeof(GlyphoraDialogEvents))
        return nullptr;
    // R is deduced from both arguments, so the null needs its pointer type: a bare nullptr would
    // not match what the lambda returns.
    return Guarded([&] { return new GlyphoraDialog(*layout, *events); }, static_cast<GlyphoraDialog*>(nullptr));
}

void DestroyDialog(GlyphoraDialog* dialog) { delete dialog; }

void MoveDialog(GlyphoraDialog* dialog, int32_t x, int32_t y) { gtk_window_move(AsWindow(dialog->window.get()), x, y); }

// Before the window is mapped this leaves out the window manager's frame, so the result can grow
// once the dialog is shown.
GlyphoraRect DialogFrame(GlyphoraDialog* dialog) { return FrameOf(dialog->window.get()); }

void SetControlText(GlyphoraDialog* dialog, int32_t index, const char* text)
{
    ControlSlot* slot = dialog->Slot(index);
    if (slot == nullptr || text == nullptr)
        return;
    // AddControl makes a widget for each kind that has a case here, so the widget is not tested.
    // Icons and owner-drawn buttons have no text of their own, and the call leaves them alone.
    switch (slot->kind) {
    case GLYPHORA_CONTROL_PUSH_BUTTON:
    case GLYPHORA_CONTROL_DEFAULT_PUSH_BUTTON:
        gtk_button_set_label(reinterpret_cast<GtkButton*>(slot->widget), text);
        break;
    case GLYPHORA_CONTROL_GROUP_BOX:
        gtk_frame_set_label(reinterpret_cast<GtkFrame*>(slot->widget), text);
        break;
    case GLYPHORA_CONTROL_TEXT_LEFT:
    case GLYPHORA_CONTROL_TEXT_CENTRE:
    case GLYPHORA_CONTROL_TEXT_RIGHT:
        gtk_label_set_text(reinterpret_cast<GtkLabel*>(slot->widget), text);
        break;
    default:
        break;
    }
}

void RedrawControl(GlyphoraDialog* dialog, int32_t index)
{
    // This only queues the draw. An owner-drawn control's paint event comes later, when the main
    // loop gets to it, not during this call.
    if (ControlSlot* slot = dialog->Slot(index); slot != nullptr && slot->widget != nullptr)
        gtk_widget_queue_draw(slot->widget);
}

void FocusControl(GlyphoraDialog* dialog, int32_t index)
{
    ControlSlot* slot = dialog->Slot(index);
    // Skipping a widget that already has the focus avoids needless focus events, and keeps a
    // caller that answers focus_changed with this call from going in circles.
    if (slot != nullptr && slot->widget != nullptr && !gtk_widget_has_focus(slot->widget))
        gtk_widget_grab_focus(slot->widget);
}

// Shows the window and blocks until EndModal quits the loop. The window is not hidden afterwards;
// it goes with DestroyDialog.
void RunModal(GlyphoraDialog* dialog)
{
    if (dialog->ended)
        return;
    gtk_widget_show(dialog->window.get());
    gtk_window_present(AsWindow(dialog->window.get()));
    // The null context is GLib's default one, where GTK's events arrive. Each dialog has its own
    // loop, so one opened from a handler of another runs nested inside it.
    dialog->loop.reset(g_main_loop_new(nullptr, FALSE));
    g_main_loop_run(dialog->loop.get());
}

// Usually called from inside an event handler, in which case RunModal returns only after that
// handler has finished. Before RunModal only the flag is set.
void EndModal(GlyphoraDialog* dialog)
{
    dialog->ended = true;
    if (dialog->loop)
        g_main_loop_quit(dialog->loop.get());
}

// The dialog still owns the window, so the pointer is good only until DestroyDialog.
void* NativeWindow(GlyphoraDialog* dialog) { return dialog->window.get(); }

// Red is in the low byte, then green, then blue: 0x000080FF gives red 1.0, green about 0.502 and
// blue 0, fully opaque.
GdkRGBA ToRgba(std::uint32_t c)
{
    return GdkRGBA{(c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0, 1.0};
}

std::uint32_t FromRgba(const GdkRGBA& c)
{
    // Adding 0.5 rounds to the nearest value instead of cutting: 0.5 gives 127.5 + 0.5 = 128. A
    // colour that goes through ToRgba and back therefore comes out unchanged.
    auto channel = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
    return channel(c.red) | (channel(c.green) << 8) | (channel(c.blue) << 16);
}

// A new colour becomes the first custom colour, as one added to them would.
void AddCustomColor(GlyphoraColorChoice& choice)
{
    // A colour already in the list leaves it as it is. Otherwise the entries move one place to the
    // right and the last is dropped; the ranges overlap, so the copy has to run from the back.
    std::uint32_t* end = std::end(choice.custom);
    if (std::find(std::begin(choice.custom), end, choice.color) == end) {
        std::copy_backward(std::begin(choice.custom), end - 1, end);
        choice.custom[0] = choice.color;
    }
}

void ChooseColor(const GlyphoraColorRequest* request, GlyphoraColorChoice* choice)
{
    if (request == nullptr || choice == nullptr || request->size < sizeof(GlyphoraColorRequest))
        return;
    // The refusal is written first and the custom colours are passed through, so a cancelled
    // chooser leaves a complete answer. choice->color is written only when a colour is picked.
    choice->chosen = 0;
    std::copy(std::begin(request->custom), std::end(request->custom), std::begin(choice->custom));
    // A dialog given in over takes precedence over owner, so the chooser stays above the dialog it
    // was opened from.
    GtkWindow* parent = request->over != nullptr ? AsWindow(request->over->window.get())
                                                 : static_cast<GtkWindow*>(request->owner);
    const TopLevel chooser(gtk_color_chooser_dialog_new("Color", parent));
    auto* cc = reinterpret_cast<GtkColorChooser*>(chooser.get());
    gtk_color_chooser_set_use_alpha(cc, FALSE);
    // The custom colours as a palette of two rows, below the standard ones.
    GdkRGBA palette[16];
    for (int i = 0; i < 16; ++i)
        palette[i] = ToRgba(request->custom[i]);
    gtk_color_chooser_add_palette(cc, GTK_ORIENTATION_HORIZONTAL, 8, 16, palette);
    const GdkRGBA start = ToRgba(request->initial);
    gtk_color_chooser_set_rgba(cc, &start);
    // Open on the editor, as the full chooser opens with its custom part.
    g_object_set(chooser.get(), "show-editor", TRUE, nullptr);
    gtk_window_set_modal(AsWindow(chooser.get()), TRUE);
    // gtk_dialog_run runs a main loop of its own until the user answers. Closing the window gives
    // another response than OK and counts as a cancel.
    if (gtk_dialog_run(reinterpret_cast<GtkDialog*>(chooser.get())) == GTK_RESPONSE_OK) {
        GdkRGBA picked;
        gtk_color_chooser_get_rgba(cc, &picked);
        choice->chosen = 1;
        choice->color = FromRgba(picked);
        AddCustomColor(*choice);
    }
}

// Guarded needs a value to return, so the lambda gives a 0 that nobody reads. Drain comes after
// ChooseColor has returned and destroyed its chooser, so the events left by that window are
// handled too.
void ChooseColorGuarded(const GlyphoraColorRequest* request, GlyphoraColorChoice* choice)
{
    Guarded([&] {
        ChooseColor(request, choice);
        return 0;
    }, 0);
    Drain();
}

constexpr GlyphoraWindowingBackend kBackend = {
    sizeof(GlyphoraWindowingBackend),
    GLYPHORA_WINDOWING_VERSION,
    HasDisplay,
    VirtualScreen,
    IsToolkitWindow,
    ToolkitWindowRect,
    CreateDialog,
    DestroyDialog,
    MoveDialog,
    DialogFrame,
    SetControlText,
    RedrawControl,
    FocusControl,
    RunModal,
    EndModal,
    NativeWindow,
    ChooseColorGuarded,
};

} // namespace

// The C name and default visibility let a loader find this function with dlsym. The table it
// returns is constant and lasts as long as the library is loaded.
extern "C" __attribute__((visibility("default"))) const GlyphoraWindowingBackend* glyphora_windowing_backend()
{
    return &kBackend;
}
