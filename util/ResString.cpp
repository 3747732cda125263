#include "util/ResString.h"

#include "res/StringTable.h"
#include "util/AppProfile.h"

QString LoadResString(unsigned id) { return StringTable::Text(id); }

QString GetAppCaption()
{
    return LoadResString(TsrProfile().DistType() == 2 ? Str::k135_TessaroIITransfer : Str::k134_TessaroIIControl);
}
