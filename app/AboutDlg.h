#pragma once
// The About box: version line, the edition's emblem and the licence link.

#include <QDialog>

class QLabel;

class CAboutDlg : public QDialog
{
    Q_OBJECT
public:
    enum : int { IDD = 100, IDC_VERSION = 309, IDC_EMBLEM = 1000, IDC_NOTICE = 1004 };
    // The About box's help context: the dialog id on the resource help base.
    static constexpr int kHelpContext = 0x20000 + IDD;

    // distType 2 is the transfer edition.
    explicit CAboutDlg(int distType, QWidget *parent = nullptr);

    QLabel *VersionCtrl() const { return m_version; }
    QLabel *NoticeCtrl() const { return m_notice; }
    QLabel *EmblemCtrl() const { return m_emblem; }

    // The notice's link: "License.pdf" in the suite's program folder; a box when it cannot open.
    bool OpenLicence();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    int m_distType;
    QLabel *m_version;
    QLabel *m_emblem;
    QLabel *m_notice;
};
