// Memory images of any shape through the session walk: no crash, no hang, no read past the end.
#include "FuzzSeeds.h"

#include "data/DataDecode.h"
#include "tools/fixtures/MemoryImageBuilder.h"
#include "util/MessageBox.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Message boxes go nowhere: the decoder must not wait on anyone.
class SilentPresenter : public IMessagePresenter
{
public:
    int Show(const MessageBoxRequest &) override { return IDOK; }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    static SilentPresenter presenter;
    SetMessagePresenter(&presenter);
    QList<QByteArray> seeds;
    for (const std::vector<std::uint8_t> &image : fixture::SampleMemoryImages()) {
        // The first byte picks the block size, the rest is the image.
        QByteArray seed(1, char(image.size() % 64 == 0 && image.size() >= 256 ? 3 : 0));
        seed.append(reinterpret_cast<const char *>(image.data()), qsizetype(image.size()));
        seeds.append(seed);
    }
    TsrWriteFuzzSeeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const int kBlockSizes[] = {256, 128, 64, 512, 16, 1, 171, 10};
    const int blockSize = kBlockSizes[data[0] % 8];
    std::vector<std::uint8_t> image(data + 1, data + size);
    CDataDecode decoder;
    // Far-off event times fill series up to the cap; keep each run short.
    decoder.m_nMaxEventPoints = 1 << 10;
    if (data[0] & 0x80)
        decoder.m_nModelId = 5256;
    decoder.Decode(image, blockSize);
    std::vector<std::unique_ptr<ConfigStat>> sessions = decoder.TakeSessions();
    // Decoding a stored session image again must hold up as well.
    for (const auto &s : sessions) {
        std::vector<std::uint8_t> again = s->Image.Held();
        CDataDecode second;
        second.m_nMaxEventPoints = 1 << 10;
        second.Decode(again, blockSize);
    }
    return 0;
}
