// The readers on sound files nobody here wrote: Debian's freedesktop sound
// theme (Ogg Vorbis, 8 to 96 kHz, mono and stereo) and ktuberling's data
// (Ogg Opus), fetched as data into the build tree. Skipped offline.

#include "AudioTestSupport.h"

namespace {

using namespace AudioTest;

// Runs the Ogg Vorbis and Opus decoders over sound files that a fetch script puts under the test
// data directory. The suite setup calls the script, then each test lists its own subfolder by
// extension. An empty list becomes a skip, so a failed download does not fail the run. As the
// contents are not known in advance, the checks cover general properties such as whole sample
// frames.
std::string DataDir() {
    return std::string(KORVAN_TEST_TMP_ROOT) + "/../testdata/sound";
}

std::vector<std::string> FilesWithExtension(const std::string& root, const std::string& extension) {
    std::vector<std::string> files;
    std::error_code err;
    // The error_code overloads turn a missing root into an empty list, where the plain ones would
    // throw.
    for (auto it = std::filesystem::recursive_directory_iterator(root, err);
         !err && it != std::filesystem::recursive_directory_iterator(); it.increment(err)) {
        if (it->is_regular_file() && it->path().extension() == extension) {
            files.push_back(it->path().string());
        }
    }
    // Directory order is unspecified; sorting makes the later cut to 40 files pick the same ones
    // on each run.
    std::sort(files.begin(), files.end());
    return files;
}

class DebianSoundData : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The exit status is ignored on purpose of the skips: the tests judge by the files they
        // find.
        Shell("sh '" + std::string(KORVAN_SOURCE_DIR) + "/tests/audio/fetch_sound_data.sh' '" + DataDir() + "'");
    }
};

TEST_F(DebianSoundData, FreedesktopThemeDecodesAsVorbis) {
    std::vector<std::string> files = FilesWithExtension(DataDir() + "/sound-theme-freedesktop", ".oga");
    if (files.empty()) {
        GTEST_SKIP() << "sound-theme-freedesktop could not be fetched";
    }
    std::set<int> rates, channels;
    for (const std::string& path : files) {
        CaptureTarget log;
        Audio::AudioData data = Audio::DecodeOgg(path, ReadFileBytes(path));
        EXPECT_GT(data.size, 0) << path << "\n" << log.All();
        EXPECT_EQ(data.byteDepth, 2);
        // A frame is two bytes per channel, so stereo sizes divide by 4. The max keeps a channel
        // count of 0 from dividing by zero.
        EXPECT_EQ(data.size % (2 * std::max(1, data.numberOfChannels)), 0) << path;
        rates.insert(data.sampleRate);
        channels.insert(data.numberOfChannels);
    }
    // Two different rates show that the rate comes from the file and is not a fixed value.
    EXPECT_GE(rates.size(), 2u);
    EXPECT_EQ(channels, (std::set<int>{1, 2}));
}

TEST_F(DebianSoundData, KtuberlingSoundsDecodeAsOpus) {
    std::vector<std::string> files = FilesWithExtension(DataDir() + "/ktuberling-data", ".opus");
    if (files.empty()) {
        GTEST_SKIP() << "ktuberling-data could not be fetched";
    }
    if (files.size() > 40) {
        files.resize(40);
    }
    for (const std::string& path : files) {
        CaptureTarget log;
        Audio::AudioData data = Audio::DecodeOpus(path, ReadFileBytes(path));
        EXPECT_GT(data.size, 0) << path << "\n" << log.All();
        EXPECT_EQ(data.sampleRate, 48000);
        EXPECT_EQ(data.size % (2 * std::max(1, data.numberOfChannels)), 0) << path;
    }
}

}  // namespace
