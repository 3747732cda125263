#include "app/TsxApp.h"

#include "util/AppProfile.h"
#include "util/NumberLocale.h"
#include "util/Process.h"
#include "util/ResString.h"
#include "util/ui/QtTranslation.h"

#include <clocale>

CTsxApp::CTsxApp(int &argc, char **argv) : QApplication(argc, argv)
{
    setOrganizationName(LoadResString(Str::k131_Morvane));
}

CTsxApp *CTsxApp::Instance() { return qobject_cast<CTsxApp *>(QCoreApplication::instance()); }

void CTsxApp::UseSharedProfile() { TsrProfile().UseShared(); }
void CTsxApp::UseOwnProfile() { TsrProfile().UseOwn(); }
int CTsxApp::DistType() const { return TsrProfile().DistType(); }
void CTsxApp::RunAndWait(const QString &programFileName) { ::RunAndWait(programFileName); }

void CTsxApp::InitProfileAndLocale()
{
    std::setlocale(LC_ALL, "");
    // printf-style texts are made by our own number code; keep the C library's numeric
    // conversions predictable for parsers.
    std::setlocale(LC_NUMERIC, "C");
    NumberLocale::InitFromEnvironment();
    // The program speaks Spanish: Qt's own buttons and boxes too.
    InstallQtTranslation();
    TsrProfile().ReadDistType();
    setApplicationName(TsrProfile().ProfileName(CAppProfile::Which::Own));
}
