/*
 * Sets up and drives the TrustTest fixture. The constructor makes a test root authority and a
 * maker certificate issued by it in the pki folder, and copies only the root into the trust folder
 * as its anchor. Program copies the built tkreg with a version note and, for a non-empty signer,
 * signs it through Sign, which runs the built tksign via Tksign. LoggedInOrder and LogText read
 * back the captured log.
 */
#include "tests/integration/trust/trust_test_support.h"

#include <algorithm>

namespace orvanta::test {

namespace fs = std::filesystem;

TrustTest::TrustTest() : certs_(env_.root() / "pki") {
    certs_.Make("root", {.commonName = "Orvanta Test Root", .authority = true});
    certs_.Make("maker", {.commonName = "Orvanta Corporation"}, "root");
    fs::create_directories(TrustFolder());
    fs::copy_file(env_.root() / "pki/root.pem", TrustFolder() / "root.pem");
}

fs::path TrustTest::Program(const std::string& name, const std::vector<NoteTranslation>& note,
                            const std::string& signer) {
    const fs::path file = Work(name);
    EXPECT_TRUE(CopyWithVersionNote(BuiltProgram("tools/tkreg/tkreg"), file, note));
    if (!signer.empty())
        Sign(file, signer);
    return file;
}

void TrustTest::Sign(const fs::path& file, const std::string& signer) {
    const fs::path pki = env_.root() / "pki";
    const RunResult r = Tksign({"sign", "--cert", (pki / (signer + ".pem")).string(), "--key",
                                (pki / (signer + ".key")).string(), file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

RunResult TrustTest::Tksign(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {BuiltProgram("tools/tksign/tksign").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return orvanta::test::Run(argv);
}

// Each search starts just after the previous match, so the lines must occur in the given order but
// may have other messages between them, and a line listed twice needs two matching messages.
bool TrustTest::LoggedInOrder(const std::vector<std::string>& lines) const {
    const auto messages = log_.Messages();
    auto at = messages.begin();
    for (const auto& line : lines) {
        at = std::find(at, messages.end(), line);
        if (at == messages.end())
            return false;
        ++at;
    }
    return true;
}

std::string TrustTest::LogText() const {
    std::string out;
    for (const auto& m : log_.Messages())
        out += "  " + m + "\n";
    return out;
}

}  // namespace orvanta::test
