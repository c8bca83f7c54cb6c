// AdPlug's one database pointer, which its player base class reads; the rest of adplug.cpp, the
// factory with every player of the library, is not built: the viewer plays HSC only.
#include <adplug/adplug.h>

CAdPlugDatabase* CAdPlug::database = nullptr;
