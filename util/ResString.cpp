#include "util/ResString.h"

#include "res/StringTable.h"
#include "util/AppProfile.h"

QString LoadResString(unsigned id) { return StringTable::Text(id); }

QString GetAppCaption()
{
    return LoadResString(TsrProfile().DistType() == 2 ? Str::k135_TessaroIITransfer : Str::k134_TessaroIIControl);
}

QString FormatResString(unsigned id, std::initializer_list<QString> args)
{
    QString text = LoadResString(id);
    qsizetype from = 0;
    auto arg = args.begin();
    for (qsizetype at = text.indexOf(QLatin1String("%s")); at >= 0; at = text.indexOf(QLatin1String("%s"), from)) {
        const QString value = arg != args.end() ? *arg++ : QString();
        text.replace(at, 2, value);
        from = at + value.size();
    }
    return text;
}
