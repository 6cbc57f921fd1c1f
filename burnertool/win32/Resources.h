// burnertool.exe's resource ids, shared by burnertool.rc and the window.
#pragma once

#define IDI_BURNERTOOL 1
