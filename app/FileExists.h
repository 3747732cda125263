#pragma once
// Asks before a file is overwritten: overwrite (329), choose another file (330) or give up.

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

class CFileExists : public QDialog
{
    Q_OBJECT
public:
    enum : int { IDD = 174, IDC_MESSAGE = 327, IDC_OVERWRITE = 329, IDC_OTHER_FILE = 330 };

    explicit CFileExists(QWidget *parent = nullptr);

    // Set by the caller before the dialog runs.
    QString m_strFileName;
    QString m_strMessage;

    // 329 overwrite, 330 another file name, IDCANCEL give up.
    int DoModal();
    bool OnInitDialog();

    QLabel *MessageCtrl() const { return m_message; }
    QPushButton *OverwriteButton() const { return m_overwrite; }
    QPushButton *OtherFileButton() const { return m_otherFile; }
    QPushButton *CancelButton() const { return m_cancel; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLabel *m_message;
    QPushButton *m_overwrite;
    QPushButton *m_otherFile;
    QPushButton *m_cancel;
    bool m_initialised = false;
};
