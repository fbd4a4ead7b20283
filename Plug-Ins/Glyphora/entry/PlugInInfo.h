// The plug-in's self-description, in static storage owned by the module: zero until the first
// initialisation, then the same values on every initialisation.
#pragma once
#include "entry/IDP_Records.h"

IDP_PlugInInfo* GetPlugInInfoRecord();
// Fills the record and its single format entry; strings that cannot be loaded keep their value.
void FillPlugInInfo(HINSTANCE module);
