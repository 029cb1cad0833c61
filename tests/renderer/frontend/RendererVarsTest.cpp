// The renderer's variables as every layer reads them: the legacy ones
// through their LegacyVar objects, the switches that are typed objects.

#include <gtest/gtest.h>

#include "core/core.h"
#include "renderer/gl/Vars.h"

using namespace Renderer;

namespace {

// Before R_Init registers a legacy variable its readers take the fallback,
// or the record someone else made of the name; an empty text is the
// fallback too. Registered with the latch flag, its C view keeps the value
// of the registration until the next one, as the renderer's restart rule
// says, while the record's text moves on.
TEST(RendererVars, LegacyVariablesReadTheirCViewOrTheFallback) {
    ASSERT_EQ(Cvar::GetValue("r_rimExponent"), "") << "another case registered it";
    EXPECT_FLOAT_EQ(r_rimExponent.Float(), 3.0f);
    EXPECT_EQ(r_rimExponent.Int(), 3);
    Cvar::SetValue("r_rimExponent", "5.5");
    EXPECT_FLOAT_EQ(r_rimExponent.Float(), 5.5f);
    EXPECT_EQ(r_rimExponent.Int(), 5);
    EXPECT_TRUE(r_rimExponent.Bool());
    EXPECT_EQ(r_rimExponent.Text(), "5.5");
    Cvar::SetValue("r_rimExponent", "");
    EXPECT_FLOAT_EQ(r_rimExponent.Float(), 3.0f);
    EXPECT_EQ(r_rimExponent.Int(7), 7);

    Cvar_GetOrCreate("r_subdivisions", "4", Cvar::LEGACY_LATCH);
    EXPECT_FLOAT_EQ(r_subdivisions.Float(), 4.0f);
    Cvar::SetValue("r_subdivisions", "8");
    EXPECT_EQ(r_subdivisions.Text(), "8");
    EXPECT_FLOAT_EQ(r_subdivisions.Float(), 4.0f);
    Cvar_GetOrCreate("r_subdivisions", "4", Cvar::LEGACY_LATCH);
    EXPECT_FLOAT_EQ(r_subdivisions.Float(), 8.0f);
    r_subdivisions.Set("4");
    Cvar_GetOrCreate("r_subdivisions", "4", Cvar::LEGACY_LATCH);
}

// The switches the shader, program and visibility code read are typed
// variables with their defaults from the start; the cluster report is a
// cheat.
TEST(RendererVars, ShaderAndVisibilitySwitchesAreTypedVariables) {
    struct Row {
        const char* name;
        std::string text;
    };
    const Row rows[] = {{"r_dpMaterial", "off"},
                        {"r_dpBlend", "off"},
                        {"r_portalDefaultRange", Cvar::SerializeCvarValue(1024.0f)},
                        {"r_drawSky", "on"},
                        {"r_showCluster", "off"}};
    for (const Row& r : rows) {
        EXPECT_EQ(Cvar::GetValue(r.name), r.text) << r.name;
    }
    EXPECT_FALSE(r_dpMaterial.Get());
    EXPECT_FALSE(r_dpBlend.Get());
    EXPECT_FLOAT_EQ(r_portalDefaultRange.Get(), 1024.0f);
    EXPECT_TRUE(r_drawSky.Get());
    Cvar::SetValue("r_dpMaterial", "1");
    EXPECT_TRUE(r_dpMaterial.Get());
    Cvar::SetValue("r_dpMaterial", "0");
    EXPECT_FALSE(r_dpMaterial.Get());
    EXPECT_NE(r_showCluster.Flags() & Cvar::CHEAT, 0);
}

}  // namespace
