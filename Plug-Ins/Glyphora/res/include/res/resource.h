// Resource ids, shared by the resource script and the code that loads the resources.
#pragma once

#define IDS_PLUGIN_DESCRIPTION 1
#define IDS_FORMAT_DESCRIPTION 2

#define IDI_PLUGIN 1
#define IDI_SWATCH_PRESSED 103
#define IDI_SWATCH_RAISED 104

#define IDD_ABOUT 101
#define IDC_VERSION 1003
#define IDC_SWATCH 1004

#define VS_VERSION_INFO 1
