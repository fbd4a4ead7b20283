/* The drawing engine's C interface (src/lib.rs). Strings are UTF-8 and NUL-terminated. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Document GlyphoraDocument;

/* Asks the font configuration for a face. With codepoint 0: the face family stands for, when
   family is not installed (its substitutes bound strong or same, the first installed; a generic
   name: its first face with Latin letters), 0 when there is none. Otherwise: the first face of
   the configuration's list for family (null: none asked for) that has that character, a colour
   face first when flags has bit 0 (an emoji presentation), only a colour face with bit 1.
   style: 0 normal, 1 italic, 2 oblique; stretch: 1 (ultra-condensed) to 9 (ultra-expanded).
   Writes the face's NUL-terminated file path (at most capacity bytes) and index; returns the
   path's length, 0 when there is none. */
typedef size_t (*GlyphoraFontFallback)(const char* family, uint32_t codepoint, uint16_t weight, uint8_t style,
                                       uint8_t stretch, uint32_t flags, char* path, size_t capacity,
                                       uint32_t* index);

/* Once per process, first. */
void glyphora_engine_init(void);

/* Hands over a read-only descriptor of font file number `file` (as glyphora_fonts_add_face named
   it) and writes its size; -1 when it cannot. */
typedef int (*GlyphoraFontOpener)(uint32_t file, uint64_t* size);

/* Font set-up, before the first document: adds a face as the font configuration describes it,
   without reading its file (families: each name ended by a NUL, the list by an empty name; style
   0 normal, 1 italic, 2 oblique; stretch 1 to 9; returns 1 when added); sets how a file is had
   the first time text needs it (once; returns 1); names a generic family by one of those faces
   (0 serif, 1 sans-serif, 2 cursive, 3 fantasy, 4 monospace, 5 the family of text that names
   none; returns 1 when the face is known and draws letters); sets the fallback question; ends
   the set-up. */
int glyphora_fonts_add_face(const char* path, uint32_t file, uint32_t index, const char* families,
                            const char* post_script_name, uint16_t weight, uint8_t style, uint8_t stretch,
                            int monospaced);
int glyphora_fonts_set_opener(GlyphoraFontOpener opener);
int glyphora_fonts_set_generic(uint32_t generic, const char* path, uint32_t index);
int glyphora_fonts_set_fallback(GlyphoraFontFallback fallback);
uint64_t glyphora_fonts_freeze(void);

/* Parses a plain (not compressed) document of at most 64 MiB, in UTF-8, UTF-16 or a declared Latin
   encoding; aspect, width, height and view_box are its root's preserveAspectRatio, width, height
   and viewBox (null when not given). A root with a viewBox and a relative width or height (a
   percentage, or none) has its viewBox laid out in the viewport it is drawn into. Null with the
   reason when it is not a document. A root whose size disables drawing gives a document that
   draws nothing. */
GlyphoraDocument* glyphora_document_parse(const uint8_t* data, size_t size, const char* aspect, const char* width,
                                          const char* height, const char* view_box, char* error,
                                          size_t error_capacity);
/* The document's own size in pixels. */
void glyphora_document_size(const GlyphoraDocument* document, double* width, double* height);
/* Composites the document over a premultiplied BGRA target: its content fitted into the
   viewport (0, 0, viewport_width, viewport_height), then mapped by transform[6] = xx, yx, xy,
   yy, x0, y0 (x' = xx*x + xy*y + x0, y' = yx*x + yy*y + y0). 0 when drawn, -1 with the reason. */
int glyphora_document_draw(const GlyphoraDocument* document, const double* transform, double viewport_width,
                           double viewport_height, uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride,
                           char* error, size_t error_capacity);
/* The same, drawing only the upright rows [first_row, first_row + row_count) of the picture (all
   of them when row_count is 0): the rest of the target is not touched. With a background (the
   premultiplied ARGB word of an opaque colour, alpha 0xff; 0 for none) the picture is laid over
   it instead of over what those rows hold; zeroed nonzero says the target's rows hold zeros. */
int glyphora_document_draw_rows(const GlyphoraDocument* document, const double* transform, double viewport_width,
                                double viewport_height, uint8_t* pixels, uint32_t width, uint32_t height,
                                uint32_t stride, uint32_t first_row, uint32_t row_count, uint32_t background,
                                int zeroed, char* error, size_t error_capacity);
/* 1 when drawing the document in bands of rows gives the same pixels as drawing it whole. */
int glyphora_document_bands_exact(const GlyphoraDocument* document);
/* What drawing the document costs, by slice of its height (GLYPHORA_PROFILE_BINS of them, top to
   bottom): painted area in the page's own square pixels and path points; and what every band of a
   banded page does again (filtered groups' area and points, raster images' encoded bytes, filter
   regions' area times the filters on them). */
#define GLYPHORA_PROFILE_BINS 64
typedef struct GlyphoraBandProfile
{
    double width, height;
    double area[GLYPHORA_PROFILE_BINS];
    double points[GLYPHORA_PROFILE_BINS];
    double serial_area, serial_points, image_bytes, filter_area;
} GlyphoraBandProfile;
/* 0 when written, -1 for a document that draws nothing. */
int glyphora_document_band_profile(const GlyphoraDocument* document, GlyphoraBandProfile* profile);
void glyphora_document_free(GlyphoraDocument* document);

#ifdef __cplusplus
}
#endif
