#pragma once
#include <QApplication>

// The application object: edition, profile switch and start-up.
class CTsxApp : public QApplication
{
    Q_OBJECT
public:
    CTsxApp(int &argc, char **argv);

    static CTsxApp *Instance();

    void UseSharedProfile();
    void UseOwnProfile();
    int DistType() const;

    // Runs a suite program from the shared AppDirectory and waits for it (message 600 when
    // it cannot be started).
    void RunAndWait(const QString &programFileName);

    // Reads the edition, sets the number locale and loads Qt's Spanish texts; before any
    // window exists.
    void InitProfileAndLocale();
};
