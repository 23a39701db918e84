// Application: monitoring and service information

#include "velmara_appl.h"

void Application::registerMonitorHandlers()
{
}
