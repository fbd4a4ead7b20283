/* The SVG engine's library, as the platform library loads it: one entry point returning a table
 * of plain C functions over plain data, so nothing of either side's C++ runtime or containers
 * crosses the library boundary. The documents themselves are parsed and drawn in sandboxed worker
 * processes behind it. */
#ifndef GLYPHORA_SVG_ENGINE_BACKEND_H
#define GLYPHORA_SVG_ENGINE_BACKEND_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/* C++ callers get the defaults below; the layout is the same. */
#define GLYPHORA_SVG_DEFAULT(value) = value
extern "C" {
#else
#define GLYPHORA_SVG_DEFAULT(value)
#endif

/* The entry point's name, and the largest document accepted, as given and once decompressed. */
#define GLYPHORA_SVG_ENGINE_ENTRY "GlyphoraSvgEngine"
#define GLYPHORA_SVG_MAX_DOCUMENT_BYTES (64u << 20)

/* Names a loaded document inside the engine; 0 is never a document. */
typedef uint64_t GlyphoraSvgDocumentId;

/* Premultiplied BGRA, 4 bytes per pixel (the little-endian 32-bit ARGB word), rows stride bytes
 * apart; stride is a multiple of 4 and at least 4 * width, size at least stride * height. The
 * memory is shared memory behind memoryFd (from its start), so an engine in another process
 * draws into it in place. */
typedef struct GlyphoraSvgPixelTarget
{
    uint8_t* pixels GLYPHORA_SVG_DEFAULT(nullptr);
    int memoryFd GLYPHORA_SVG_DEFAULT(-1);
    size_t size GLYPHORA_SVG_DEFAULT(0);
    uint32_t width GLYPHORA_SVG_DEFAULT(0);
    uint32_t height GLYPHORA_SVG_DEFAULT(0);
    uint32_t stride GLYPHORA_SVG_DEFAULT(0);
    /* For a draw: an opaque colour (the ARGB word, alpha 0xff) that covers the whole target
     * under the picture, in place of what the target holds, so that the engine lays the
     * background and the picture in one pass; 0 for none. Fills ignore it. */
    uint32_t background GLYPHORA_SVG_DEFAULT(0);
    /* Nonzero when the target's rows hold zeros (fresh or cleared memory): an engine that needs
     * them so need not clear them again. */
    uint32_t zeroed GLYPHORA_SVG_DEFAULT(0);
} GlyphoraSvgPixelTarget;

/* Maps a user-space point (x, y) to (xx*x + xy*y + x0, yx*x + yy*y + y0) in target pixels. */
typedef struct GlyphoraSvgTransform
{
    double xx GLYPHORA_SVG_DEFAULT(1);
    double yx GLYPHORA_SVG_DEFAULT(0);
    double xy GLYPHORA_SVG_DEFAULT(0);
    double yy GLYPHORA_SVG_DEFAULT(1);
    double x0 GLYPHORA_SVG_DEFAULT(0);
    double y0 GLYPHORA_SVG_DEFAULT(0);
} GlyphoraSvgTransform;

/* A rectangle in user space. */
typedef struct GlyphoraSvgRect
{
    double left GLYPHORA_SVG_DEFAULT(0);
    double top GLYPHORA_SVG_DEFAULT(0);
    double right GLYPHORA_SVG_DEFAULT(0);
    double bottom GLYPHORA_SVG_DEFAULT(0);
} GlyphoraSvgRect;

/* Straight (not premultiplied) color, each channel 0 to 1. */
typedef struct GlyphoraSvgColor
{
    double r GLYPHORA_SVG_DEFAULT(0);
    double g GLYPHORA_SVG_DEFAULT(0);
    double b GLYPHORA_SVG_DEFAULT(0);
    double a GLYPHORA_SVG_DEFAULT(1);
} GlyphoraSvgColor;

typedef enum GlyphoraSvgDrawOutcome
{
    GLYPHORA_SVG_DRAWN = 0,
    GLYPHORA_SVG_FAILED = 1, /* the engine could not draw; the target holds what it drew before failing */
    GLYPHORA_SVG_LOST = 2,   /* the engine died or was stopped mid-draw: the target's contents are undefined */
} GlyphoraSvgDrawOutcome;

/* Receives one attribute of a loaded document's root start tag (UTF-8, references decoded), in
 * document order. */
typedef void (*GlyphoraSvgAttributeSink)(void* context, const char* name, size_t nameSize, const char* value,
                                         size_t valueSize);

/* Every function is thread-safe (one document drawn by one thread at a time) and never throws.
 * Error texts go into the caller's buffer, cut to fit and always terminated. */
typedef struct GlyphoraSvgEngineTable
{
    /* sizeof(GlyphoraSvgEngineTable) as the library was built: a caller checks it covers what it calls. */
    size_t size;
    /* Parses a document from bytes (plain or gzip-compressed, at most
     * GLYPHORA_SVG_MAX_DOCUMENT_BYTES either way); only data: URLs resolve. 0 when the bytes are
     * not an SVG document. */
    GlyphoraSvgDocumentId (*load)(const uint8_t* bytes, size_t size, GlyphoraSvgAttributeSink sink, void* context,
                                  char* error, size_t errorCapacity);
    /* Composites the document over the target: its content fitted into the viewport
     * (0, 0, viewportWidth, viewportHeight), honouring preserveAspectRatio, under the transform. */
    GlyphoraSvgDrawOutcome (*draw)(GlyphoraSvgDocumentId document, const GlyphoraSvgPixelTarget* target,
                                   const GlyphoraSvgTransform* transform, double viewportWidth, double viewportHeight,
                                   char* error, size_t errorCapacity);
    /* Forgets the document; unknown ids are ignored. */
    void (*release)(GlyphoraSvgDocumentId document);
    /* Nonzero when nothing that worked for a released document can run any more (its worker has
     * ended), so memory it was handed may serve another. Nonzero for ids it never had. */
    int (*ended)(GlyphoraSvgDocumentId document);
    /* Composites the rectangle under the transform in the color, anti-aliased at its edges.
     * Zero when the rasteriser failed. */
    int (*fillRectangle)(const GlyphoraSvgPixelTarget* target, const GlyphoraSvgTransform* transform,
                         const GlyphoraSvgRect* rect, const GlyphoraSvgColor* color);
    /* As ended, waiting up to the milliseconds given for a released document's workers to end. */
    int (*awaitEnded)(GlyphoraSvgDocumentId document, uint32_t milliseconds);
} GlyphoraSvgEngineTable;

/* What the platform library gives the engine's library when it asks for its table. */
typedef struct GlyphoraSvgEngineHost
{
    /* sizeof(GlyphoraSvgEngineHost) as the platform library was built. */
    size_t size;
    /* The folder the engine's library and its worker program are in, ending in a slash. */
    const char* folder;
    /* Takes a line the engine's processes printed (UTF-8, no newline) to the platform's debug
     * channel. */
    void (*diagnostic)(const char* line, size_t size);
} GlyphoraSvgEngineHost;

/* The type of the library's entry point, GLYPHORA_SVG_ENGINE_ENTRY. The host's fields are copied;
 * the first call's host is the one the engine keeps. */
typedef const GlyphoraSvgEngineTable* (*GlyphoraSvgEngineEntry)(const GlyphoraSvgEngineHost* host);

#ifdef __cplusplus
}
#endif
#undef GLYPHORA_SVG_DEFAULT

#endif
