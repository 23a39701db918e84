// Application: notification addresses and triggers

#include "velmara_appl.h"

void Application::registerNotifyHandlers()
{
}
