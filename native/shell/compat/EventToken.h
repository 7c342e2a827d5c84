// WebView2.h includes <EventToken.h> as the Windows SDK spells it; mingw-w64 ships the same
// declarations as <eventtoken.h>, which a case-sensitive file system does not find by that name.
#pragma once
#include <eventtoken.h>
