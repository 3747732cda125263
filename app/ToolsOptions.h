/*
 * Declares a dialog whose public bools carry the settings in and out, while the check boxes show
 * and edit them; DoModal runs it and DoDataExchange copies between the two.
 */
#pragma once
// Tools > Options: the update checks and the dashed line of over-range values.

#include <QDialog>

class QCheckBox;
class QPushButton;

class CToolsOptions : public QDialog
{
    Q_OBJECT
public:
    enum : int {
        IDD = 372,
        IDC_CHECK_FIRMWARE = 1071,
        IDC_DASHED_OVER_RANGE = 1072,
        IDC_CHECK_SOFTWARE = 1118,
        IDC_ACCEPT = 1335,
        IDC_CANCEL = 1336,
    };
    // 372 is 0x174, so the dialog's help context is 0x20174.
    static constexpr int kHelpContext = 0x20000 + IDD;

    explicit CToolsOptions(QWidget *parent = nullptr);

    // Set by the caller before the dialog runs, read after IDOK.
    bool m_bCheckNewFirmware = false;
    bool m_bCheckNewSoftware = false;
    bool m_bDashedOverRange = false;

    int DoModal();
    // True copies the boxes to the members, false the members to the boxes; the three values go
    // together.
    void DoDataExchange(bool saveAndValidate);

    QCheckBox *CheckFirmware() const { return m_firmware; }
    QCheckBox *CheckSoftware() const { return m_software; }
    QCheckBox *DashedOverRange() const { return m_dashed; }
    QPushButton *AcceptButton() const { return m_accept; }
    QPushButton *CancelButton() const { return m_cancel; }

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QCheckBox *m_firmware;
    QCheckBox *m_software;
    QCheckBox *m_dashed;
    QPushButton *m_accept;
    QPushButton *m_cancel;
    // Set at the first show, so a later show keeps the boxes as they stand.
    bool m_initialised = false;
};
