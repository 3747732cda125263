/*
 * Puts the port-screen hooks, operation host and configuration sheet runner behind one services
 * object.
 */
#include "comm/ui/CommUiServices.h"

#include "comm/ui/PortScreenHooks.h"

CCommUiServices::CCommUiServices(QWidget *dialogParent) : m_Operations(dialogParent)
{
    InstallPortScreenHooks(m_Services);
    m_Services.operationHost = &m_Operations;
    m_Services.configSheetRunner = &m_ConfigSheets;
}
