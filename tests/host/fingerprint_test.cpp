#include <gtest/gtest.h>

#include "fingerprint.h"

using namespace vt::sdk;

TEST(Fingerprint, IntegerConstantsAreRotatedLeftByOneBit) {
    EXPECT_EQ(constantFingerprint(1), 2);
    EXPECT_EQ(constantFingerprint(-1), -1);
    EXPECT_EQ(constantFingerprint(0), 0);
    EXPECT_EQ(constantFingerprint(INT32_MIN), 1);
    EXPECT_EQ(constantFingerprint(0x40000000), INT32_MIN);
}

TEST(Fingerprint, TheEmptySignatureIsFourAndOnlyIt) {
    EXPECT_EQ(signatureFingerprint("()"), 4);
    EXPECT_NE(signatureFingerprint("(int32)"), 4);
    EXPECT_NE(signatureFingerprint("(int32)"), signatureFingerprint("(var int32)"));
    EXPECT_NE(signatureFingerprint("(int32)"), signatureFingerprint("():int32"));
    EXPECT_EQ(signatureFingerprint("(in array of char16):Kernel.Module"),
              signatureFingerprint("(in array of char16):Kernel.Module"));
}

TEST(Fingerprint, SignaturesAndStructuresDoNotShareFingerprints) {
    EXPECT_NE(signatureFingerprint("(int32)"), structureFingerprint("(int32)"));
}
