/* The help reader's side of the door between the platform library and libglyphora-help.so, which
 * the platform loads from its own folder on first use (the reader stands on libchm, kept out of
 * the plug-in module's lookup scope like the SVG engine). Plain C: a table of functions and plain
 * data, so either side can be rebuilt alone. */
#ifndef GLYPHORA_BACKENDS_HELP_H
#define GLYPHORA_BACKENDS_HELP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GLYPHORA_HELP_LIBRARY "libglyphora-help.so"
#define GLYPHORA_HELP_ENTRY "glyphora_help_backend"
/* Raised when a function is added or one changes; the table's size grows with each addition. */
#define GLYPHORA_HELP_VERSION 1u

enum GlyphoraHelpStatus
{
    GLYPHORA_HELP_OK = 0,
    GLYPHORA_HELP_FILE_MISSING = 1, /* no such file */
    GLYPHORA_HELP_NOT_READABLE = 2, /* not a compiled help file, or it cannot be read */
    GLYPHORA_HELP_NO_TOPIC = 3,     /* the file's context map has no topic for the id */
    GLYPHORA_HELP_EXTRACT_FAILED = 4,
};

typedef struct GlyphoraHelpBackend
{
    uint32_t size;    /* sizeof(GlyphoraHelpBackend) as the reader was built */
    uint32_t version; /* GLYPHORA_HELP_VERSION as the reader was built */
    /* Opens chm_path, looks the context id up in its map, unpacks the file's pages into a new
     * private folder under parent_folder and writes the path of the topic's page (null-terminated)
     * to page. A GlyphoraHelpStatus. */
    int32_t (*extract_topic)(const char* chm_path, uint32_t context, const char* parent_folder, char* page,
                             size_t page_size);
} GlyphoraHelpBackend;

/* The reader's one export: its table, which lives as long as the library. */
typedef const GlyphoraHelpBackend* (*GlyphoraHelpEntry)(void);

#ifdef __cplusplus
}
#endif

#endif
