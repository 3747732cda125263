#include "comm/ui/InstOpsBonding.h"

#include "comm/ModbusMaster.h"
#include "comm/ui/InstOpsDlg.h"

#include <QObject>

#include <memory>

namespace {

const char *const kRunName = "tsrBondingRun";

// Kept as a child of the dialog, so a new dialog always starts a fresh run.
class CBondingRun : public QObject
{
public:
    CBondingRun(CInstOpsDlg &dlg, CCommPort &port)
        : QObject(&dlg), m_Run(dlg.Steps().m_LinkRun), m_Port(port), m_Bonding(dlg.Steps(), m_Port)
    {
        setObjectName(QString::fromLatin1(kRunName));
    }
    const unsigned m_Run;
    CCommPortBonding m_Port;
    CInstOpsBonding m_Bonding;
};

} // namespace

void InstOpsBondingStep(CInstOpsDlg &dlg)
{
    IOpsProtocol *protocol = dlg.Steps().Protocol();
    if (!protocol)
        return;
    auto *run = static_cast<CBondingRun *>(dlg.findChild<QObject *>(QString::fromLatin1(kRunName),
                                                                     Qt::FindDirectChildrenOnly));
    // A run of an earlier set-up keeps nothing for this one.
    if (run && run->m_Run != dlg.Steps().m_LinkRun) {
        delete run;
        run = nullptr;
    }
    if (!run)
        run = new CBondingRun(dlg, protocol->Master());
    run->m_Bonding.BondingStep();
}
