// Workbooks encrypted with the password of structure protection open; those with a
// password of their own are refused as protected by a password.
#include "spreadsheet/xls/biff_crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "spreadsheet/xls/builders.h"
#include "spreadsheet/xls/compound_file.h"
#include "spreadsheet/xls/test_support.h"
#include "spreadsheet/xls/xls_reader.h"

namespace sheet::xls {
namespace {

using namespace testing;

// Hashes a followed by b as one message, so callers need not join the two. The buffer starts at
// the largest digest size and is cut to the length reported, 20 bytes for SHA-1.
std::vector<unsigned char> sha1(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b = {}) {
    std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    EVP_DigestUpdate(ctx, a.data(), a.size());
    EVP_DigestUpdate(ctx, b.data(), b.size());
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    EVP_MD_CTX_free(ctx);
    out.resize(len);
    return out;
}

// The key stream of RC4 under one key, as the test's own encryptor.
std::vector<unsigned char> rc4_stream(const std::vector<unsigned char>& key, std::size_t n) {
    std::array<unsigned, 256> s{};
    for (unsigned i = 0; i < 256; ++i) s[i] = i;
    // Key setup: the key is repeated to cover all 256 steps, so it must not be empty, and its
    // length affects the result even where the extra bytes are zero.
    for (unsigned i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % key.size()]) & 255;
        std::swap(s[i], s[j]);
    }
    std::vector<unsigned char> out;
    // Each round yields one byte of key stream. The stream starts afresh on every call, so a
    // caller that needs a continuous stream has to ask for all of it at once.
    for (unsigned i = 0, j = 0; out.size() < n;) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        out.push_back(static_cast<unsigned char>(s[(s[i] + s[j]) & 255]));
    }
    return out;
}

std::vector<unsigned char> utf16le(std::u16string_view s) {
    std::vector<unsigned char> out;
    // Low byte first. A character outside the basic plane is already two units in the view, and
    // each is written as it stands.
    for (char16_t c : s) out.push_back(c & 0xFF), out.push_back(c >> 8);
    return out;
}

// The test's own encryptor. The record made by filepass() and the bytes changed by encrypt()
// depend on the same password, key size and salt through key(), so one object must be used
// unchanged for both.
struct cryptoapi {
    std::u16string password;
    unsigned key_bits = 128;
    std::vector<unsigned char> salt = std::vector<unsigned char>(16, 0x5A);

    std::vector<unsigned char> key(std::uint32_t block) const {
        // The salted password hash is hashed again with the block number as four little-endian
        // bytes, 01 00 00 00 for block 1, so every block gets a key of its own.
        auto h = sha1(sha1(salt, utf16le(password)),
                      {static_cast<unsigned char>(block), static_cast<unsigned char>(block >> 8),
                       static_cast<unsigned char>(block >> 16), static_cast<unsigned char>(block >> 24)});
        // Keeps the first 16 of the 20 hash bytes for 128 bits and the first 5 for 40 bits.
        h.resize(key_bits / 8);
        // A 40-bit key is used as 16 bytes, the 5 hash bytes and then 11 zeros. RC4 with the bare
        // 5 bytes would give a different key stream.
        if (key_bits == 40) h.resize(16, 0);
        return h;
    }

    // The FILEPASS record: RC4 in the CryptoAPI form, version 4.2.
    bytes filepass() const {
        bytes b;
        // These fields take 10 bytes, which puts the header size at offset 10 and the header at
        // offset 14. The test of damaged headers patches the record at these fixed offsets.
        put16(b, 1), put16(b, 4), put16(b, 2), put32(b, 0);
        bytes header;
        // The third field, at offset 8 of the header, names the cipher, and the fifth, at offset
        // 16, holds the key size in bits.
        put32(header, 0), put32(header, 0), put32(header, 0x6801), put32(header, 0x8004), put32(header, key_bits);
        put32(header, 1), put32(header, 0), put32(header, 0);
        // The provider name is stored as 16-bit characters with a closing zero and counts towards
        // the header size: 32 bytes of fields and 18 of name make 50.
        for (char c : std::string_view("Provider")) put16(header, static_cast<unsigned char>(c));
        put16(header, 0);
        put32(b, static_cast<std::uint32_t>(header.size()));
        b.insert(b.end(), header.begin(), header.end());
        // The length is written as a constant, so the salt must stay at 16 bytes.
        put32(b, 16);
        for (unsigned char c : salt) put8(b, c);
        std::vector<unsigned char> verifier(16);
        for (unsigned i = 0; i < 16; ++i) verifier[i] = static_cast<unsigned char>(i * 7 + 3);
        std::vector<unsigned char> plain = verifier;
        const auto hash = sha1(verifier);
        plain.insert(plain.end(), hash.begin(), hash.end());
        // The verifier and its hash are encrypted with one continuous stream of block 0, so the
        // hash begins at byte 16 of that stream. Starting the stream again for the hash would give
        // a record that does not match the password.
        const auto ks = rc4_stream(key(0), plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i) plain[i] ^= ks[i];
        for (std::size_t i = 0; i < 16; ++i) put8(b, plain[i]);
        put32(b, 20);
        for (std::size_t i = 16; i < plain.size(); ++i) put8(b, plain[i]);
        return b;
    }

    // Encrypts every record after FILEPASS but BOF and the offset of BOUNDSHEET,
    // the key stream running by stream offset with a new key per 1024 bytes.
    void encrypt(bytes& stream) const {
        std::size_t at = 0;
        bool after = false;
        // No real block has this number, so the first encrypted byte makes a key.
        std::uint32_t keyed_block = 0xFFFFFFFF;
        std::vector<unsigned char> ks;
        // Walks the records by their headers, two bytes of id and two of length. The lengths are
        // taken as they are, so the stream must be well formed.
        while (at + 4 <= stream.size()) {
            const unsigned id = unsigned(stream[at]) | unsigned(stream[at + 1]) << 8;
            const std::size_t len = unsigned(stream[at + 2]) | unsigned(stream[at + 3]) << 8;
            const std::size_t body = at + 4;
            if (after && id != 0x0809)
                for (std::size_t p = body + (id == 0x0085 ? 4 : 0); p < body + len; ++p) {
                    // The position counts from the start of the stream, so record headers and
                    // bytes left in plain use up key stream too: the byte at offset 1030 takes
                    // byte 6 of block 1. A record that crosses a block boundary changes key in the
                    // middle.
                    const auto block = static_cast<std::uint32_t>(p / 1024);
                    if (block != keyed_block) ks = rc4_stream(key(block), 1024), keyed_block = block;
                    stream[p] ^= std::byte{ks[p % 1024]};
                }
            // Set after the record has been handled, so that FILEPASS itself stays readable; a
            // reader needs it to make the keys.
            if (id == 0x002F) after = true;
            at = body + len;
        }
    }
};

// A workbook of one sheet with a text cell and enough number cells to run over
// several 1024-byte blocks.
bytes workbook_with(const bytes& filepass, std::size_t numbers) {
    bytes label;
    // Row 0, column 0, format 15 and a length of 5 for "Hello". Records count rows and columns
    // from 0 while find_cell counts from 1, so expect_cells looks for this cell at (1, 1).
    put16(label, 0), put16(label, 0), put16(label, 15), put16(label, 5), put8(label, 0);
    put_ascii(label, "Hello");
    std::vector<std::pair<std::uint16_t, bytes>> cells = {{0x0204, label}};
    // Number i goes to row i + 1 and column 1 of the record, which expect_cells finds at (i + 2,
    // 2): number 2 is the value 1.0 at (4, 2).
    for (std::size_t i = 0; i < numbers; ++i) cells.push_back({0x0203, number_cell(unsigned(i + 1), 1, 15, i * 0.5)});
    return minimal_workbook(cells, {{0x002F, filepass}});
}

// Checks what workbook_with put in. A failed ASSERT here leaves only this function, so the calling
// test carries on.
void expect_cells(const sheet::workbook& book, std::size_t numbers) {
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].name, "Sheet1");
    const cell* hello = book.sheets[0].find_cell(1, 1);
    ASSERT_NE(hello, nullptr);
    ASSERT_EQ(hello->type, value_type::text);
    // The cell holds an index into the workbook's string table, which is checked before it is
    // used.
    ASSERT_LT(hello->text, book.strings.size());
    EXPECT_EQ(book.strings.text(hello->text), "Hello");
    for (std::size_t i = 0; i < numbers; ++i) {
        const cell* c = book.sheets[0].find_cell(std::int32_t(i + 2), 2);
        ASSERT_NE(c, nullptr) << i;
        // Multiples of one half are exact in binary, so the doubles can be compared for equality.
        EXPECT_EQ(c->number, i * 0.5) << i;
    }
}

// Sets or, with a null value, removes an environment variable for the length of a scope and then
// puts the former state back, also when a failed ASSERT returns early. Objects for the same
// variable must end in reverse order of creation, as nested scopes do.
class scoped_env {
public:
    scoped_env(const char* name, const char* value) : name_(name) {
        // The old value is copied at once, because the pointer from getenv may stop being valid
        // when the variable is changed.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~scoped_env() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(BiffCrypto, TheDefaultPasswordIsASetting) {
    {
        scoped_env unset("SHEETCAST_DEFAULT_PASSWORD", nullptr);
        EXPECT_EQ(default_workbook_password(), u"VelvetSweatshop");
    }
    // The literal is split before the e because a hex escape takes in every hex digit that
    // follows, and e is one.
    scoped_env set("SHEETCAST_DEFAULT_PASSWORD", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x94\x91");
    // The setting is UTF-8 and the password UTF-16: the four bytes of the key sign become a
    // surrogate pair.
    EXPECT_EQ(default_workbook_password(), u"Grüße 🔑");
}

// RC4 in the CryptoAPI form, built here from the algorithm (no Debian tool writes
// it): key sizes of 40 and 128 bits, one block and several.
TEST(BiffCrypto, CryptoApiRc4WithTheDefaultPasswordIsRead) {
    scoped_env unset("SHEETCAST_DEFAULT_PASSWORD", nullptr);
    struct cases {
        unsigned key_bits;
        std::size_t numbers;
    };
    for (const cases c : {cases{128, 3}, cases{128, 400}, cases{40, 400}}) {
        SCOPED_TRACE(std::to_string(c.key_bits) + " bits, " + std::to_string(c.numbers) + " numbers");
        cryptoapi enc{u"VelvetSweatshop", c.key_bits};
        bytes stream = workbook_with(enc.filepass(), c.numbers);
        // Kept from before the encryption, as the base for what the independent reader should give
        // back.
        const bytes plain = stream;
        enc.encrypt(stream);
        // Without this check, an encryptor that changed nothing would let the test pass on a plain
        // stream.
        ASSERT_NE(stream, plain);
        const bytes file = build_compound_file({{"Workbook", stream}}).file;
        expect_cells(read_workbook("book.xls", file), c.numbers);
        // An independent reader decrypts the same file to the same records.
        if (std::filesystem::exists(SHEETCAST_PYTHON)) {
            // This comparison runs only where the interpreter exists; elsewhere the test rests on
            // the reader's own result above.
            temp_dir tmp;
            write_file(tmp.path() / "book.xls", std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
            const auto r = run({SHEETCAST_PYTHON, "-c",
                                "import msoffcrypto,sys,olefile,io\n"
                                "o=msoffcrypto.OfficeFile(open(sys.argv[1],'rb'))\n"
                                "o.load_key(password='VelvetSweatshop')\n"
                                "b=io.BytesIO(); o.decrypt(b)\n"
                                "open(sys.argv[2],'wb').write(olefile.OleFileIO(b.getvalue()).openstream('Workbook').read())\n",
                                (tmp.path() / "book.xls").string(), (tmp.path() / "plain.bin").string()});
            ASSERT_EQ(r.exit_code, 0) << r.output;
            // It blanks the FILEPASS record's id and data (not its length) and leaves the rest.
            bytes expected = plain;
            // FILEPASS is the second record, so it starts after the four header bytes and the body
            // of BOF.
            const auto filepass_at = std::ptrdiff_t(4 + bof(0x0005).size());
            // The two id bytes are cleared, bytes 2 and 3 with the length are stepped over, and
            // the data from byte 4 on is cleared next.
            std::fill(expected.begin() + filepass_at, expected.begin() + filepass_at + 2, std::byte{0});
            std::fill(expected.begin() + filepass_at + 4,
                      expected.begin() + filepass_at + 4 + std::ptrdiff_t(enc.filepass().size()), std::byte{0});
            EXPECT_EQ(read_file(tmp.path() / "plain.bin"), expected);
        }
    }
}

TEST(BiffCrypto, AnotherPasswordIsRefusedAndTheSettingOpensIt) {
    cryptoapi enc{u"open sesame"};
    bytes stream = workbook_with(enc.filepass(), 300);
    enc.encrypt(stream);
    const bytes file = build_compound_file({{"Workbook", stream}}).file;
    {
        scoped_env unset("SHEETCAST_DEFAULT_PASSWORD", nullptr);
        // The catch names only read_error, so an exception of another type escapes and fails the
        // test; the failure after the call covers a read that succeeds.
        try {
            (void)read_workbook("/t/book.xls", file);
            ADD_FAILURE() << "no error";
        } catch (const read_error& e) {
            EXPECT_EQ(e.status, read_status::encrypted);
            EXPECT_EQ(std::string(e.what()).rfind("/t/book.xls: ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find("password"), std::string::npos) << e.what();
            // The message may speak of a password but must not show this one.
            EXPECT_EQ(std::string(e.what()).find("sesame"), std::string::npos) << e.what();
        }
    }
    // The bytes are the same as those refused above, so only the setting can account for the file
    // opening now.
    scoped_env set("SHEETCAST_DEFAULT_PASSWORD", "open sesame");
    expect_cells(read_workbook("book.xls", file), 300);
}

// The older RC4 form, as LibreOffice writes it (make_encrypted.py).
TEST(BiffCrypto, LibreOfficeRc4Files) {
    scoped_env unset("SHEETCAST_DEFAULT_PASSWORD", nullptr);
    const auto path = fixtures() / "encrypted_default.xls";
    const sheet::workbook book = read_workbook(path.string(), read_file(path));
    ASSERT_EQ(book.sheets.size(), 1u);
    const worksheet& ws = book.sheets[0];
    EXPECT_EQ(ws.name, "Data");
    const cell* item = ws.find_cell(1, 1);
    ASSERT_NE(item, nullptr);
    ASSERT_LT(item->text, book.strings.size());
    EXPECT_EQ(book.strings.text(item->text), "Item");
    ASSERT_NE(ws.find_cell(3, 2), nullptr);
    EXPECT_EQ(ws.find_cell(3, 2)->number, 2.25);
    const cell* sum = ws.find_cell(4, 2);
    ASSERT_NE(sum, nullptr);
    ASSERT_TRUE(sum->has_formula());
    // The cell refers to its formula by index, while the result is stored beside it as a number.
    EXPECT_EQ(ws.formulas.at(sum->formula).text, "SUM(B2:B3)");
    EXPECT_EQ(sum->number, 3.75);

    const auto secret = fixtures() / "encrypted_password.xls";
    try {
        (void)read_workbook(secret.string(), read_file(secret));
        ADD_FAILURE() << "no error";
    } catch (const read_error& e) {
        EXPECT_EQ(e.status, read_status::encrypted) << e.what();
    }
}

// XOR obfuscation: no Debian tool writes or reads it, so the test obfuscates the
// records itself (each byte rotated left by five bits, then XORed with the array,
// the index starting at the record's offset plus its length), with the array the
// reader makes from the password.
TEST(BiffCrypto, XorObfuscationWithTheDefaultPasswordIsRead) {
    scoped_env unset("SHEETCAST_DEFAULT_PASSWORD", nullptr);
    // The array comes from the reader's own function, so the round trip below checks how the array
    // is applied to the records; the checks at the end of the test look at how it depends on the
    // password.
    const xor_obfuscation x = xor_obfuscation_for(u"VelvetSweatshop");
    // The verifier is the one sheet protection stores for the same password.
    bytes filepass;
    // The leading 0 marks the XOR form, where the RC4 record starts with 1; the key and the
    // verifier follow directly.
    put16(filepass, 0), put16(filepass, x.key), put16(filepass, x.verifier);
    bytes stream = workbook_with(filepass, 50);
    std::size_t at = 0;
    bool after = false;
    while (at + 4 <= stream.size()) {
        const unsigned id = unsigned(stream[at]) | unsigned(stream[at + 1]) << 8;
        const std::size_t len = unsigned(stream[at + 2]) | unsigned(stream[at + 3]) << 8;
        const std::size_t body = at + 4, skip = id == 0x0085 ? 4 : 0;
        if (after && id != 0x0809)
            for (std::size_t p = body + skip, index = (body + len) % 16 + skip; p < body + len; ++p, ++index) {
                const unsigned v = std::to_integer<unsigned>(stream[p]);
                // The rotation comes before the XOR: 0x81 becomes 0x30 and is then combined with
                // the array byte. The other order would give different bytes.
                stream[p] = std::byte(static_cast<unsigned char>(((v << 5) | (v >> 3)) & 0xFF) ^ x.array[index % 16]);
            }
        if (id == 0x002F) after = true;
        at = body + len;
    }
    const bytes file = build_compound_file({{"Workbook", stream}}).file;
    expect_cells(read_workbook("book.xls", file), 50);
    // Another password has another key and verifier.
    scoped_env set("SHEETCAST_DEFAULT_PASSWORD", "secret");
    try {
        (void)read_workbook("book.xls", file);
        ADD_FAILURE() << "no error";
    } catch (const read_error& e) {
        EXPECT_EQ(e.status, read_status::encrypted);
    }
    EXPECT_NE(xor_obfuscation_for(u"secret").array, x.array);
    // Only the first 15 characters count, and an empty password has no key.
    EXPECT_EQ(xor_obfuscation_for(u"VelvetSweatshopXYZ").array, x.array);
    EXPECT_EQ(xor_obfuscation_for(u"").key, 0);
    // Passwords of every length, odd and even, fill the array from both ends.
    std::set<std::array<unsigned char, 16>> arrays;
    // The set keeps equal arrays once, so a size of 15 means that each prefix, from "V" to the
    // full password, gave an array of its own.
    for (std::size_t n = 1; n <= 15; ++n) arrays.insert(xor_obfuscation_for(std::u16string(u"VelvetSweatshop").substr(0, n)).array);
    EXPECT_EQ(arrays.size(), 15u);
}

// Damaged FILEPASS records are refused as encrypted, never read past their end.
TEST(BiffCrypto, DamagedEncryptionHeadersAreRefused) {
    cryptoapi enc{u"VelvetSweatshop"};
    const bytes good = enc.filepass();
    std::vector<std::pair<std::string, bytes>> cases;
    // The full record has 124 bytes. The cuts fall in the leading fields, inside the header size
    // (13), right after it (14), within the header (40) and one byte before the end of the
    // encrypted hash.
    for (std::size_t n : std::vector<std::size_t>{0, 1, 2, 6, 13, 14, 40, good.size() - 1})
        cases.push_back({"cut to " + std::to_string(n), bytes(good.begin(), good.begin() + std::ptrdiff_t(n))});
    bytes huge_header = good;
    // So close to the top of 32 bits that adding 16 or more wraps round to a small number, which a
    // bounds check done in 32 bits would accept.
    set32(huge_header, 10, 0xFFFFFFF0u);
    cases.push_back({"a header size past the record", huge_header});
    bytes wrong_alg = good;
    set32(wrong_alg, 14 + 8, 0x660E);  // AES
    cases.push_back({"another cipher", wrong_alg});
    bytes odd_key = good;
    // 4096 bits would be 512 bytes of key, while the hash it is cut from has only 20.
    set32(odd_key, 14 + 16, 4096);
    cases.push_back({"a key too long", odd_key});
    bytes unknown = good;
    set16(unknown, 2, 9);
    cases.push_back({"an unknown version", unknown});
    scoped_env unset("SHEETCAST_DEFAULT_PASSWORD", nullptr);
    for (const auto& [name, filepass] : cases) {
        SCOPED_TRACE(name);
        // The records after FILEPASS are left unencrypted, so the refusal has to come from the
        // damaged record itself.
        bytes stream = workbook_with(filepass, 10);
        try {
            (void)read_workbook("book.xls", build_compound_file({{"Workbook", stream}}).file);
            ADD_FAILURE() << "no error";
        } catch (const read_error& e) {
            EXPECT_EQ(e.status, read_status::encrypted) << e.what();
        }
    }
}

// Every cut of an encrypted stream, and a damaged byte anywhere in it, gives a read
// error or a workbook: the decryption never reads past a record.
TEST(BiffCrypto, CutAndDamagedEncryptedStreamsFailCleanly) {
    scoped_env unset("SHEETCAST_DEFAULT_PASSWORD", nullptr);
    const auto path = fixtures() / "encrypted_default.xls";
    // The stream is taken out of its container and wrapped in a new one for each case, so the
    // damage reaches the workbook records and never the container.
    const bytes stream = *compound_file(read_file(path)).read_stream("Workbook");
    std::size_t errors = 0;
    // Runs from the empty stream to one byte short of the whole; the complete stream is left out
    // because each pass is expected to fail.
    for (std::size_t n = 0; n < stream.size(); ++n) {
        const bytes cut(stream.begin(), stream.begin() + std::ptrdiff_t(n));
        try {
            (void)read_workbook("cut.xls", build_compound_file({{"Workbook", cut}}).file);
        } catch (const read_error&) {
            ++errors;
        }
    }
    EXPECT_EQ(errors, stream.size()) << "every cut loses the final EOF record";
    // Errors are not counted here, since some changed bytes leave a readable workbook. Any
    // exception other than read_error still fails the test.
    for (std::size_t at = 0; at < std::min<std::size_t>(stream.size(), 600); ++at) {
        bytes damaged = stream;
        // XOR with a value other than zero changes the byte whatever it was, so no pass reads the
        // undamaged stream.
        damaged[at] ^= std::byte{0xA5};
        try {
            (void)read_workbook("damaged.xls", build_compound_file({{"Workbook", damaged}}).file);
        } catch (const read_error&) {
        }
    }
}

}  // namespace
}  // namespace sheet::xls
