#include "app/TsxApp.h"
#include "util/FileNameBytes.h"
#include "util/MessageBox.h"
#include "util/ui/QtMessagePresenter.h"
#include "views/ProgramStartUp.h"

int main(int argc, char **argv)
{
    CTsxApp app(argc, argv);
    QtMessagePresenter presenter;
    SetMessagePresenter(&presenter);
    int rc = 0;
    {
        // The start-up makes the document (with the communication services), the main frame and
        // its heartbeat, and keeps them to the end of the run.
        CProgramStartUp startUp(app);
        startUp.SetMessagePresenter(&presenter);
        // The arguments as the system gave them: a file name's bytes stay as they are (Qt's own
        // options are gone from argv by now).
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << FileNameFromBytes(QByteArray(argv[i]));
        if (startUp.Run(arguments)) {
            rc = app.exec();
            app.ExitInstance();
        }
        else if (!startUp.EndedAsSecondCopy())
            rc = 1;
    }
    SetMessagePresenter(nullptr);
    return rc;
}
