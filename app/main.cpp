#include "app/MainWindow.h"
#include "app/TsxApp.h"
#include "comm/OperationHost.h"
#include "comm/ui/InstConfigSheetRunner.h"
#include "comm/ui/InstOpsBonding.h"
#include "comm/ui/InstOpsDlg.h"
#include "comm/ui/PortScreenHooks.h"
#include "util/MessageBox.h"
#include "util/ui/QtMessagePresenter.h"

int main(int argc, char **argv)
{
    CTsxApp app(argc, argv);
    app.InitProfileAndLocale();
    QtMessagePresenter presenter;
    SetMessagePresenter(&presenter);
    InstallPortScreenHooks();

    CMainFrame frame;
    // Long exchanges with a logger run under the operation dialog, owned by the frame.
    CInstOpsDlgHost operations(&frame);
    InstallBondingStep(operations);
    SetTsrOperationHost(&operations);
    InstallConfigSheetRunner();

    frame.show();
    const int rc = app.exec();
    SetTsrOperationHost(nullptr);
    RemovePortScreenHooks();
    SetMessagePresenter(nullptr);
    return rc;
}
