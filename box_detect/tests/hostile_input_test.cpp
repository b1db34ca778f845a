// SPDX-License-Identifier: MIT
// box-detect on files that once ended it by a signal. Each comes from a fuzzer finding.
#include "decoder_guard.h"
#include "process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

const std::string kDamagedDicom = HOSTILE_INPUTS "/damaged-dicom-in-png.bin";

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A PNG signature up front, then "DICM" at byte 128: OpenCV picks its DICOM decoder, and GDCM
// asserted on the damaged data (SIGABRT, status 134).
TEST(HostileInput, DamagedDicomIsRefusedWithoutASignal)
{
    const pruss_test::ProcessResult r = pruss_test::run_process({BOX_DETECT_PATH, kDamagedDicom});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, "No image data \n");
    EXPECT_EQ(r.err, "box-detect: cannot read " + kDamagedDicom + ": " + kDicomRefusal + "\n");
}

TEST(DecoderGuard, KnowsTheDicomSignatureOnly)
{
    const std::string preamble(128, '\0');
    EXPECT_TRUE(is_dicom_header(file_bytes(kDamagedDicom)));
    EXPECT_TRUE(is_dicom_header(preamble + "DICM"));
    EXPECT_FALSE(is_dicom_header(preamble + "DIC"));    // too short to hold it
    EXPECT_FALSE(is_dicom_header(preamble + "DICX"));
    EXPECT_FALSE(is_dicom_header("DICM" + preamble));  // only at byte 128
    EXPECT_TRUE(is_dicom_file(kDamagedDicom));
    EXPECT_FALSE(is_dicom_file(HOSTILE_INPUTS "/no-such-file"));
}

}  // namespace
