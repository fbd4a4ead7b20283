// Shows the platform's dialogs with GTK 3. Each control of the template becomes a widget at its
// pixel rectangle in a fixed layout; what the user does is reported back as plain events, and
// owner-drawn controls show the pixels the platform hands over. All calls come from the thread
// that runs the dialog.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "window/Backend.h"

namespace {

using namespace platform::window;

template <typename F>
void Connect(gpointer instance, const char* signal, F handler, gpointer data)
{
    g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr,
                          static_cast<GConnectFlags>(0));
}

GtkWindow* AsWindow(GtkWidget* w) { return reinterpret_cast<GtkWindow*>(w); }

// Pixels as a cairo surface of their own (premultiplied ARGB, as cairo keeps them).
cairo_surface_t* SurfaceOf(const Pixels& p)
{
    if (p.width <= 0 || p.height <= 0)
        return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p.width, p.height);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < p.height; ++y)
        std::memcpy(data + y * stride, p.argb.data() + static_cast<std::size_t>(y * p.width),
                    static_cast<std::size_t>(p.width) * 4);
    cairo_surface_mark_dirty(s);
    return s;
}

class GtkDialog;

struct ControlSlot
{
    GtkDialog* dialog = nullptr;
    int index = 0;
    ControlKind kind = ControlKind::TextLeft;
    GtkWidget* widget = nullptr;
    Pixels icon;
};

class GtkDialog final : public DialogWindow
{
public:
    GtkDialog(const DialogLayout& layout, DialogEvents& events) : m_events(events)
    {
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(AsWindow(m_window), layout.caption.c_str());
        gtk_window_set_resizable(AsWindow(m_window), FALSE);
        gtk_window_set_modal(AsWindow(m_window), TRUE);
        gtk_window_set_type_hint(AsWindow(m_window), GDK_WINDOW_TYPE_HINT_DIALOG);
        gtk_window_set_skip_taskbar_hint(AsWindow(m_window), layout.owner != nullptr);
        if (layout.owner != nullptr)
            gtk_window_set_transient_for(AsWindow(m_window), static_cast<GtkWindow*>(layout.owner));
        gtk_widget_set_name(m_window, "glyphora-dialog");
        // The template's small dialog font and tight buttons, so texts fit their rectangles.
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css,
                                        "#glyphora-dialog, #glyphora-dialog * { font-family: \"DejaVu Sans Condensed\", \"Liberation Sans Narrow\", Sans; font-size: 10px; }"
                                        "#glyphora-dialog button { padding: 0; min-height: 0; min-width: 0; }",
                                        -1, nullptr);
        gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(m_window),
                                                  reinterpret_cast<GtkStyleProvider*>(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);

        m_fixed = gtk_fixed_new();
        gtk_widget_set_size_request(m_fixed, layout.clientWidth, layout.clientHeight);
        gtk_container_add(reinterpret_cast<GtkContainer*>(m_window), m_fixed);
        m_slots.reserve(layout.controls.size());
        for (std::size_t i = 0; i < layout.controls.size(); ++i)
            m_slots.push_back(ControlSlot{this, static_cast<int>(i), layout.controls[i].kind, nullptr, {}});
        for (std::size_t i = 0; i < layout.controls.size(); ++i)
            AddControl(m_slots[i], layout.controls[i]);

        Connect(m_window, "delete-event", +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
            static_cast<GtkDialog*>(self)->m_events.CloseBox();
            return TRUE; // the dialog decides whether it closes
        }, this);
        Connect(m_window, "key-press-event", +[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
            if (key->keyval != GDK_KEY_Escape)
                return FALSE;
            static_cast<GtkDialog*>(self)->m_events.Escape();
            return TRUE;
        }, this);
        gtk_widget_show_all(m_fixed);
        gtk_widget_realize(m_window);
    }

    ~GtkDialog() override
    {
        // Nothing is reported while the widgets go.
        for (ControlSlot& slot : m_slots)
            if (slot.widget != nullptr)
                g_signal_handlers_disconnect_matched(slot.widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &slot);
        g_signal_handlers_disconnect_matched(m_window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        if (m_loop != nullptr)
            g_main_loop_unref(m_loop);
        gtk_widget_destroy(m_window);
        while (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
    }

    void Move(int x, int y) override { gtk_window_move(AsWindow(m_window), x, y); }

    Rect FrameRect() override
    {
        int x = 0, y = 0, w = 0, h = 0;
        GdkWindow* gdk = gtk_widget_get_window(m_window);
        if (gdk != nullptr && gtk_widget_get_mapped(m_window)) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            return Rect{frame.x, frame.y, frame.x + frame.width, frame.y + frame.height};
        }
        gtk_window_get_position(AsWindow(m_window), &x, &y);
        gtk_window_get_size(AsWindow(m_window), &w, &h);
        return Rect{x, y, x + w, y + h};
    }

    void SetText(int index, const std::string& text) override
    {
        ControlSlot* slot = Slot(index);
        if (slot == nullptr)
            return;
        switch (slot->kind) {
        case ControlKind::PushButton:
        case ControlKind::DefaultPushButton:
            gtk_button_set_label(reinterpret_cast<GtkButton*>(slot->widget), text.c_str());
            break;
        case ControlKind::GroupBox:
            gtk_frame_set_label(reinterpret_cast<GtkFrame*>(slot->widget), text.c_str());
            break;
        case ControlKind::TextLeft:
        case ControlKind::TextCentre:
        case ControlKind::TextRight:
            gtk_label_set_text(reinterpret_cast<GtkLabel*>(slot->widget), text.c_str());
            break;
        default:
            break;
        }
    }

    void Redraw(int index) override
    {
        if (ControlSlot* slot = Slot(index))
            gtk_widget_queue_draw(slot->widget);
    }

    void Focus(int index) override
    {
        ControlSlot* slot = Slot(index);
        if (slot != nullptr && !gtk_widget_has_focus(slot->widget))
            gtk_widget_grab_focus(slot->widget);
    }

    void RunModal() override
    {
        if (m_ended)
            return;
        gtk_widget_show(m_window);
        gtk_window_present(AsWindow(m_window));
        m_loop = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(m_loop);
    }

    void EndModal() override
    {
        m_ended = true;
        if (m_loop != nullptr)
            g_main_loop_quit(m_loop);
    }

    void* NativeWindow() override { return m_window; }
    GtkWidget* Widget() const { return m_window; }
    DialogEvents& Events() { return m_events; }

private:
    ControlSlot* Slot(int index)
    {
        if (index < 0 || static_cast<std::size_t>(index) >= m_slots.size())
            return nullptr;
        return &m_slots[static_cast<std::size_t>(index)];
    }

    void AddControl(ControlSlot& slot, const ControlLayout& c)
    {
        GtkWidget* w = nullptr;
        switch (c.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefaultPushButton:
            w = gtk_button_new_with_label(c.text.c_str());
            Connect(w, "clicked", +[](GtkButton*, gpointer s) {
                auto* cs = static_cast<ControlSlot*>(s);
                cs->dialog->Events().Activated(cs->index);
            }, &slot);
            if (c.kind == ControlKind::DefaultPushButton) {
                gtk_widget_set_can_default(w, TRUE);
                gtk_window_set_default(AsWindow(m_window), w);
            }
            break;
        case ControlKind::GroupBox:
            w = gtk_frame_new(c.text.c_str());
            gtk_frame_set_label_align(reinterpret_cast<GtkFrame*>(w), 0.5f, 0.5f);
            break;
        case ControlKind::TextLeft:
        case ControlKind::TextCentre:
        case ControlKind::TextRight: {
            w = gtk_label_new(c.text.c_str());
            const float x = c.kind == ControlKind::TextLeft ? 0.0f : c.kind == ControlKind::TextCentre ? 0.5f : 1.0f;
            gtk_label_set_xalign(reinterpret_cast<GtkLabel*>(w), x);
            gtk_label_set_yalign(reinterpret_cast<GtkLabel*>(w), 0.0f);
            // Never wider than the template says: a long text is cut, the layout stays.
            gtk_label_set_ellipsize(reinterpret_cast<GtkLabel*>(w), PANGO_ELLIPSIZE_END);
            break;
        }
        case ControlKind::Icon:
            w = gtk_drawing_area_new();
            slot.icon = c.icon;
            Connect(w, "draw", +[](GtkWidget*, cairo_t* cr, gpointer s) -> gboolean {
                auto* cs = static_cast<ControlSlot*>(s);
                if (cairo_surface_t* surface = SurfaceOf(cs->icon)) {
                    cairo_set_source_surface(cr, surface, 0, 0);
                    cairo_paint(cr);
                    cairo_surface_destroy(surface);
                }
                return TRUE;
            }, &slot);
            break;
        case ControlKind::OwnerDrawButton:
            w = gtk_drawing_area_new();
            gtk_widget_set_can_focus(w, TRUE);
            gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK |
                                         GDK_FOCUS_CHANGE_MASK);
            Connect(w, "draw", +[](GtkWidget*, cairo_t* cr, gpointer s) -> gboolean {
                auto* cs = static_cast<ControlSlot*>(s);
                if (cairo_surface_t* surface = SurfaceOf(cs->dialog->Events().Paint(cs->index))) {
                    cairo_set_source_surface(cr, surface, 0, 0);
                    cairo_paint(cr);
                    cairo_surface_destroy(surface);
                }
                return TRUE;
            }, &slot);
            Connect(w, "button-press-event", +[](GtkWidget* widget, GdkEventButton* e, gpointer s) -> gboolean {
                if (e->button != 1 || e->type != GDK_BUTTON_PRESS)
                    return FALSE;
                auto* cs = static_cast<ControlSlot*>(s);
                gtk_widget_grab_focus(widget);
                cs->dialog->Events().Pressed(cs->index);
                return TRUE;
            }, &slot);
            Connect(w, "button-release-event", +[](GtkWidget* widget, GdkEventButton* e, gpointer s) -> gboolean {
                if (e->button != 1)
                    return FALSE;
                auto* cs = static_cast<ControlSlot*>(s);
                const bool inside = e->x >= 0 && e->y >= 0 && e->x < gtk_widget_get_allocated_width(widget) &&
                                    e->y < gtk_widget_get_allocated_height(widget);
                cs->dialog->Events().Released(cs->index, inside);
                return TRUE;
            }, &slot);
            Connect(w, "key-press-event", +[](GtkWidget*, GdkEventKey* key, gpointer s) -> gboolean {
                if (key->keyval != GDK_KEY_space)
                    return FALSE;
                auto* cs = static_cast<ControlSlot*>(s);
                cs->dialog->Events().Activated(cs->index);
                return TRUE;
            }, &slot);
            Connect(w, "focus-in-event", +[](GtkWidget*, GdkEvent*, gpointer s) -> gboolean {
                auto* cs = static_cast<ControlSlot*>(s);
                cs->dialog->Events().FocusChanged(cs->index);
                return FALSE;
            }, &slot);
            Connect(w, "focus-out-event", +[](GtkWidget*, GdkEvent*, gpointer s) -> gboolean {
                auto* cs = static_cast<ControlSlot*>(s);
                cs->dialog->Events().FocusChanged(-1);
                return FALSE;
            }, &slot);
            break;
        }
        if (w == nullptr)
            return;
        slot.widget = w;
        gtk_widget_set_size_request(w, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top);
        gtk_fixed_put(reinterpret_cast<GtkFixed*>(m_fixed), w, c.rect.left, c.rect.top);
    }

    DialogEvents& m_events;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_fixed = nullptr;
    std::vector<ControlSlot> m_slots;
    GMainLoop* m_loop = nullptr;
    bool m_ended = false;
};

GdkRGBA ToRgba(std::uint32_t c)
{
    return GdkRGBA{(c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0, 1.0};
}

std::uint32_t FromRgba(const GdkRGBA& c)
{
    auto channel = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
    return channel(c.red) | (channel(c.green) << 8) | (channel(c.blue) << 16);
}

class GtkBackend final : public Backend
{
public:
    bool HasDisplay() override
    {
        if (!m_checked) {
            m_checked = true;
            m_display = gtk_init_check(nullptr, nullptr) != FALSE;
        }
        return m_display;
    }

    Rect VirtualScreen() override
    {
        GdkDisplay* display = gdk_display_get_default();
        Rect r;
        const int n = display ? gdk_display_get_n_monitors(display) : 0;
        for (int i = 0; i < n; ++i) {
            GdkRectangle g;
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
            r.right = std::max(r.right, g.x + g.width);
            r.bottom = std::max(r.bottom, g.y + g.height);
        }
        return r;
    }

    bool IsToolkitWindow(void* window) override
    {
        if (window == nullptr)
            return false;
        GList* all = gtk_window_list_toplevels();
        bool found = false;
        for (GList* i = all; i != nullptr; i = i->next)
            if (i->data == window)
                found = true;
        g_list_free(all);
        return found;
    }

    bool ToolkitWindowRect(void* window, Rect& rect, bool& minimised) override
    {
        if (!IsToolkitWindow(window))
            return false;
        auto* w = static_cast<GtkWindow*>(window);
        GdkWindow* gdk = gtk_widget_get_window(reinterpret_cast<GtkWidget*>(w));
        minimised = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
        if (gdk != nullptr && gtk_widget_get_mapped(reinterpret_cast<GtkWidget*>(w))) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            rect = Rect{frame.x, frame.y, frame.x + frame.width, frame.y + frame.height};
            return true;
        }
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(w, &x, &y);
        gtk_window_get_size(w, &width, &height);
        rect = Rect{x, y, x + width, y + height};
        return true;
    }

    std::unique_ptr<DialogWindow> CreateDialog(const DialogLayout& layout, DialogEvents& events) override
    {
        return std::make_unique<GtkDialog>(layout, events);
    }

    ColourChoice ChooseColour(DialogWindow* over, void* owner, std::uint32_t initial,
                              const std::uint32_t (&custom)[16]) override
    {
        ColourChoice choice;
        std::copy(std::begin(custom), std::end(custom), std::begin(choice.custom));
        GtkWindow* parent = over != nullptr ? AsWindow(static_cast<GtkDialog*>(over)->Widget())
                                            : static_cast<GtkWindow*>(owner);
        GtkWidget* chooser = gtk_color_chooser_dialog_new("Color", parent);
        auto* cc = reinterpret_cast<GtkColorChooser*>(chooser);
        gtk_color_chooser_set_use_alpha(cc, FALSE);
        // The custom colours as a palette of two rows, below the standard ones.
        GdkRGBA palette[16];
        for (int i = 0; i < 16; ++i)
            palette[i] = ToRgba(custom[i]);
        gtk_color_chooser_add_palette(cc, GTK_ORIENTATION_HORIZONTAL, 8, 16, palette);
        const GdkRGBA start = ToRgba(initial);
        gtk_color_chooser_set_rgba(cc, &start);
        // Open on the editor, as the full chooser opens with its custom part.
        g_object_set(chooser, "show-editor", TRUE, nullptr);
        gtk_window_set_modal(AsWindow(chooser), TRUE);
        const gint response = gtk_dialog_run(reinterpret_cast<::GtkDialog*>(chooser));
        if (response == GTK_RESPONSE_OK) {
            GdkRGBA picked;
            gtk_color_chooser_get_rgba(cc, &picked);
            choice.chosen = true;
            choice.colour = FromRgba(picked);
            // A new colour becomes the first custom colour, as one added to them would.
            std::uint32_t* end = std::end(choice.custom);
            if (std::find(std::begin(choice.custom), end, choice.colour) == end) {
                std::copy_backward(std::begin(choice.custom), end - 1, end);
                choice.custom[0] = choice.colour;
            }
        }
        gtk_widget_destroy(chooser);
        while (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
        return choice;
    }

private:
    bool m_checked = false;
    bool m_display = false;
};

} // namespace

extern "C" __attribute__((visibility("default"))) Backend* glyphora_window_backend()
{
    static GtkBackend* const backend = new GtkBackend;
    return backend;
}
