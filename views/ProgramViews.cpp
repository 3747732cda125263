#include "views/ProgramViews.h"

#include "app/DisplayDataView.h"
#include "app/TsxDoc.h"

ViewFactory MakeProgramViewFactory(CTsxDoc &doc)
{
    return [&doc](ViewSlot slot, QWidget *parent) -> CDisplayDataView * {
        (void)doc;
        switch (slot) {
        case ViewSlot::Directory:
            return nullptr;
        // Each view joins here with its slot.
        default:
            break;
        }
        return new CDisplayDataView(CMainFrame::SlotFormId(slot), parent);
    };
}
