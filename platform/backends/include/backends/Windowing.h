/* The windowing backend's side of the one door to the desktop's windowing system. The platform
 * library loads libglyphora-gtk.so from its own folder on first use and drives it through this
 * table; everything crossing it is plain data (UTF-8 texts, pixel rectangles, premultiplied
 * pixels) and C callbacks, so nothing but the backend knows which toolkit shows the windows, and
 * either side can be rebuilt alone. All calls about a dialog come from the thread that runs it. */
#ifndef GLYPHORA_BACKENDS_WINDOWING_H
#define GLYPHORA_BACKENDS_WINDOWING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GLYPHORA_WINDOWING_LIBRARY "libglyphora-gtk.so"
#define GLYPHORA_WINDOWING_ENTRY "glyphora_windowing_backend"
/* Raised when a function is added or one changes; the table's size grows with each addition. */
#define GLYPHORA_WINDOWING_VERSION 1u

typedef struct GlyphoraRect
{
    int32_t left, top, right, bottom;
} GlyphoraRect;

enum GlyphoraControlKind
{
    GLYPHORA_CONTROL_PUSH_BUTTON = 0,
    GLYPHORA_CONTROL_DEFAULT_PUSH_BUTTON = 1,
    GLYPHORA_CONTROL_OWNER_DRAW_BUTTON = 2,
    GLYPHORA_CONTROL_GROUP_BOX = 3,
    GLYPHORA_CONTROL_TEXT_LEFT = 4,
    GLYPHORA_CONTROL_TEXT_CENTRE = 5,
    GLYPHORA_CONTROL_TEXT_RIGHT = 6,
    GLYPHORA_CONTROL_ICON = 7,
};

/* Borrowed pixels: premultiplied 0xAARRGGBB, top row first, width x height, no padding. */
typedef struct GlyphoraPixels
{
    int32_t width;
    int32_t height;
    const uint32_t* argb;
} GlyphoraPixels;

typedef struct GlyphoraControlLayout
{
    int32_t id;
    uint32_t kind;     /* a GlyphoraControlKind */
    const char* text;  /* UTF-8 */
    GlyphoraRect rect; /* client pixels of the dialog */
    GlyphoraPixels icon; /* for GLYPHORA_CONTROL_ICON; the backend keeps a copy */
} GlyphoraControlLayout;

/* Everything is borrowed for the call that creates the dialog. */
typedef struct GlyphoraDialogLayout
{
    uint32_t size; /* sizeof(GlyphoraDialogLayout) */
    const char* caption; /* UTF-8 */
    int32_t x, y;  /* where the template puts the frame's upper-left corner, screen pixels */
    int32_t client_width;
    int32_t client_height;
    void* owner;   /* a toolkit window of the host, or null */
    const GlyphoraControlLayout* controls;
    uint32_t control_count;
} GlyphoraDialogLayout;

/* What the user does to a shown dialog, reported on the thread running its modal loop. context
 * is passed back as given; the table outlives the dialog. */
typedef struct GlyphoraDialogEvents
{
    uint32_t size; /* sizeof(GlyphoraDialogEvents) */
    void* context;
    void (*pressed)(void* context, int32_t control);  /* mouse button down on a button */
    void (*released)(void* context, int32_t control, int32_t inside);
    void (*activated)(void* context, int32_t control); /* keyboard: space, Enter on the default */
    void (*focus_changed)(void* context, int32_t control); /* -1: none */
    void (*escape)(void* context);
    void (*close_box)(void* context);
    /* The current pixels of an owner-drawn control, valid until the next call on the dialog. */
    GlyphoraPixels (*paint)(void* context, int32_t control);
} GlyphoraDialogEvents;

typedef struct GlyphoraDialog GlyphoraDialog; /* the backend's, opaque */

typedef struct GlyphoraColorRequest
{
    uint32_t size;         /* sizeof(GlyphoraColorRequest) */
    GlyphoraDialog* over;  /* a dialog of this backend to be modal over, or null */
    void* owner;           /* else a toolkit window of the host, or null */
    uint32_t initial;      /* 0x00BBGGRR */
    uint32_t custom[16];   /* the custom colours, 0x00BBGGRR */
} GlyphoraColorRequest;

typedef struct GlyphoraColorChoice
{
    int32_t chosen;      /* nonzero when the user confirmed a colour */
    uint32_t color;      /* 0x00BBGGRR */
    uint32_t custom[16]; /* the custom colours afterwards */
} GlyphoraColorChoice;

typedef struct GlyphoraWindowingBackend
{
    uint32_t size;    /* sizeof(GlyphoraWindowingBackend) as the backend was built */
    uint32_t version; /* GLYPHORA_WINDOWING_VERSION as the backend was built */

    /* Nonzero when a display could be opened (the first call opens it). */
    int32_t (*has_display)(void);
    /* The union of the monitors, screen pixels. */
    GlyphoraRect (*virtual_screen)(void);
    /* Whether window is a live top-level toolkit window of this process (never dereferenced
     * otherwise); its frame and whether it is minimised. */
    int32_t (*is_toolkit_window)(void* window);
    int32_t (*toolkit_window_rect)(void* window, GlyphoraRect* rect, int32_t* minimised);

    /* A dialog laid out as given, not shown yet; null when it cannot be made. */
    GlyphoraDialog* (*create_dialog)(const GlyphoraDialogLayout* layout, const GlyphoraDialogEvents* events);
    /* Nothing is reported once this has begun. */
    void (*destroy_dialog)(GlyphoraDialog* dialog);
    void (*move_dialog)(GlyphoraDialog* dialog, int32_t x, int32_t y); /* the frame's upper-left */
    GlyphoraRect (*dialog_frame)(GlyphoraDialog* dialog);              /* frame included */
    void (*set_control_text)(GlyphoraDialog* dialog, int32_t control, const char* text);
    void (*redraw_control)(GlyphoraDialog* dialog, int32_t control);
    void (*focus_control)(GlyphoraDialog* dialog, int32_t control);
    /* Shows the dialog and returns once end_modal was called (at once when it already was). */
    void (*run_modal)(GlyphoraDialog* dialog);
    void (*end_modal)(GlyphoraDialog* dialog);
    /* The toolkit's window, as an owner for windows shown over the dialog. */
    void* (*native_window)(GlyphoraDialog* dialog);

    /* Runs the colour chooser modally; fills choice (custom as given when not confirmed). */
    void (*choose_color)(const GlyphoraColorRequest* request, GlyphoraColorChoice* choice);
} GlyphoraWindowingBackend;

/* The backend library's one export: its table, which lives as long as the process. */
typedef const GlyphoraWindowingBackend* (*GlyphoraWindowingEntry)(void);

#ifdef __cplusplus
}
#endif

#endif
