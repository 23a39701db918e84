// Application: reference lists and the event log

#include "velmara_appl.h"

void Application::registerNsiHandlers()
{
}
