// The entry points with C linkage; glyphora.def names what the DLL exports.
#pragma once

#define IDP_EXPORT extern "C"
