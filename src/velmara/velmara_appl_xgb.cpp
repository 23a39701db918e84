// Application: XGBoost parameter sets

#include "velmara_appl.h"

void Application::registerXgbHandlers()
{
}
