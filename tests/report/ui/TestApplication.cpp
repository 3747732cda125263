#include "app/TsxApp.h"

#include <memory>

// The app tests run under the program's own application object.
std::unique_ptr<QCoreApplication> TsrCreateTestApplication(int &argc, char **argv)
{
    return std::make_unique<CTsxApp>(argc, argv);
}
