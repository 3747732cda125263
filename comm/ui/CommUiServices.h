#pragma once
// The communication services with the program's user interface behind them: the operation
// dialog for the long exchanges, the configuration sheet, the wait cursor and the main-window
// lookup. Start-up makes one and hands Services() on; it must outlive every user.

#include "comm/CommServices.h"
#include "comm/ui/InstConfigSheetRunner.h"
#include "comm/ui/InstOpsDlg.h"

class QWidget;

class CCommUiServices
{
public:
    // dialogParent: the window the operation dialogs belong to (the main frame); may be null.
    explicit CCommUiServices(QWidget *dialogParent);
    CCommUiServices(const CCommUiServices &) = delete;
    CCommUiServices &operator=(const CCommUiServices &) = delete;

    CCommServices &Services() { return m_Services; }
    CInstOpsDlgHost &Operations() { return m_Operations; }
    CInstConfigSheetRunner &ConfigSheets() { return m_ConfigSheets; }

private:
    CCommServices m_Services;
    CInstOpsDlgHost m_Operations;
    CInstConfigSheetRunner m_ConfigSheets;
};
