// The execution level in the package's manifest (mvpack build --elevation): a package runs at
// every level. Wine 8 does not act on the level: every process gets a full token
// (TokenElevationType 2), whatever the manifest asks for, and no manifest is refused at start
// (measured: CreateProcess also starts a stub whose manifest is broken XML). So under Wine this
// shows that each level's package starts, extracts, runs its setup and cleans up; that the
// manifest stays valid XML of the same size is shown natively (tests/native/test_pack_pe.cpp).
#include <gtest/gtest.h>

#include <string>

#include "pack/pe.h"
#include "stub/params.h"
#include "tests/wine/harness.h"

using namespace harness;

namespace {

TEST(ManifestLevel, APackageRunsAtEveryLevel) {
  Workspace ws;
  std::string src = ws.path("src");
  CreateDirectoryA(src.c_str(), nullptr);
  ASSERT_TRUE(CopyFileA(bench::prog_path("prog_setup").c_str(),
                        bench::join(src, "INSTALL.EXE").c_str(), FALSE));
  for (const mvpack::ElevationName &level : mvpack::elevation_names()) {
    SCOPED_TRACE(level.manifest);
    std::string pkg = ws.path(std::string(level.option) + ".exe"), record = ws.path("record.txt");
    DeleteFileA(record.c_str());
    mvpack::BuildOptions o;
    o.stub_path = bench::stub_path();
    o.input_dir = src;
    o.output = pkg;
    o.flags = FLAG_AUTO_START;
    o.texts.setup_command = "INSTALL.EXE";
    o.elevation = level.level;
    mvpack::build(o);
    std::optional<mvpack::ManifestLevel> m = mvpack::find_manifest_level(mvpack::read_file(pkg));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->value, level.manifest);

    // The setup program runs for a second, so that the stub's token can be looked at meanwhile.
    robot::Process p = ws.start(pkg, "", {"MVTEST_RECORD=" + record, "MVTEST_RUN_MS=1000"});
    HANDLE token = nullptr;
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    ASSERT_TRUE(OpenProcessToken(p.handle(), TOKEN_QUERY, &token));
    EXPECT_TRUE(GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size));
    CloseHandle(token);
    EXPECT_EQ(type, TokenElevationTypeFull) << "what Wine 8 gives every process";

    DWORD code = 1;
    EXPECT_TRUE(p.wait_exit(60000, &code));
    EXPECT_EQ(code, 0u);
    std::vector<Record> r = read_records(record);
    ASSERT_EQ(r.size(), 1u) << "the setup command ran once";
    EXPECT_EQ(r[0]["exe"], ws.in_temp("INSTALL.EXE"));
    EXPECT_EQ(bench::list_tree(ws.tmp()), std::vector<std::string>{});
  }
}

} // namespace
