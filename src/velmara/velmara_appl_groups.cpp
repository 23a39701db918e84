// Application: groups

#include "velmara_appl.h"

void Application::registerGroupHandlers()
{
}
