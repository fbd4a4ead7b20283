/* Window and control style bits used by the dialog template (resource script only). */
#pragma once

#define GLY_WS_POPUP 0x80000000L
#define GLY_WS_CHILD 0x40000000L
#define GLY_WS_VISIBLE 0x10000000L
#define GLY_WS_CAPTION 0x00C00000L
#define GLY_WS_SYSMENU 0x00080000L
#define GLY_WS_GROUP 0x00020000L
#define GLY_WS_TABSTOP 0x00010000L
#define GLY_DS_SETFONT 0x40L
#define GLY_DS_MODALFRAME 0x80L

#define GLY_BS_DEFPUSHBUTTON 0x01L
#define GLY_BS_GROUPBOX 0x07L
#define GLY_BS_OWNERDRAW 0x0BL
#define GLY_BS_CENTER 0x300L

#define GLY_SS_LEFT 0x00L
#define GLY_SS_CENTER 0x01L
#define GLY_SS_ICON 0x03L
