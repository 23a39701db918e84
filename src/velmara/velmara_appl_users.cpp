// Application: users and the directory service

#include "velmara_appl.h"

void Application::registerUserHandlers()
{
}
