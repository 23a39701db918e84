// Application: models and scores

#include "velmara_appl.h"

void Application::registerModelHandlers()
{
}
