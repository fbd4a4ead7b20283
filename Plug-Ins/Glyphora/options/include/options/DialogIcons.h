// The two icons of the dialog's colour swatch (raised and pressed), loaded by initialisation and
// released at unload.
#pragma once
#include "platform/WinTypes.h"

void LoadDialogIcons(HINSTANCE module); // reloads; a failed load keeps the handle it had
void ReleaseDialogIcons();
HICON GetSwatchIconRaised();
HICON GetSwatchIconPressed();
