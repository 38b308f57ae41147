// The shared-folder lists: line and field splitting on their own, then the
// queries with their process-wide storage, ShareFolderEx and
// HideSharingFiles against the fake agent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/ListStorage.h"
#include "support/CountingAllocator.h"
#include "support/OperationFixture.h"

namespace {

// Checks, from the text rules up to the interface, how a reply body becomes the arrays a caller
// receives. The splitting and widening functions are tried directly on tables of inputs; the
// fixture tests then script a reply, run a query and compare its entries, so the same rules show
// up again in the results. The arrays belong to the library and outlive the call: a later
// successful query reuses them, while a failed one must leave them readable. For that reason the
// tests keep old pointers and read through them again after the next query. The last tests turn to
// the texts that sharing and hiding send to the agent.
typedef std::vector<std::string> Pieces;

// ---------------------------------------------------------------- pure functions
TEST(SplitString, SplitsOnlyWhereTextPrecedesTheSeparator) {
    // Two rules meet in this table: a separator right after text ends that piece and is dropped,
    // and a remainder that begins with a separator is taken whole. For "a,,b" the first comma ends
    // "a", the rest is ",b", and its leading comma stays in the piece. A separator at the very end
    // adds no empty piece, so "a," gives one.
    struct Case {
        const char* text;
        const char* separator;
        Pieces pieces;
    } cases[] = {
        {"a,b", ",", {"a", "b"}},
        {"a,b,c", ",", {"a", "b", "c"}},
        {"a,", ",", {"a"}},
        {"a,,b", ",", {"a", ",b"}},
        {",b", ",", {",b"}},
        {",", ",", {","}},
        {"", ",", {}},
        {"abc", ",", {"abc"}},
        {"a::b::", "::", {"a", "b"}},
        {"a,b,,c,", ",", {"a", "b", ",c,"}},  // the rest is one piece from a leading separator on
    };
    for (const Case& k : cases) {
        Pieces pieces;
        SplitString(k.text, k.separator, &pieces);
        EXPECT_EQ(k.pieces, pieces) << k.text;
    }
    SplitString("a,b", ",", 0);  // a null list is ignored
}

TEST(SplitLines, LinesEndAtCrAndTheNextByteIsSkipped) {
    // Each CR closes a line, even an empty one, and scanning resumes two bytes later. In
    // "A\rXB\r\n" the first CR closes "A", X is skipped as if it were the LF, and "B" is closed by
    // the next CR.
    struct Case {
        std::string body;
        Pieces lines;
    } cases[] = {
        {"C:\\Music\r\nD:\\Video\r\n", {"C:\\Music", "D:\\Video"}},
        {"A\r\nB", {"A"}},  // text after the last CR is not a line
        {"\r\n", {""}},
        {"", {}},
        {"no line", {}},
        {"A\r", {"A"}},  // a CR as the last byte ends the body
        {"A\r\n\r\nB\r\n", {"A", "", "B"}},
        {"A\rXB\r\n", {"A", "B"}},  // the byte after a CR is never looked at
    };
    for (const Case& k : cases) {
        // The spans are offsets into the body and hold no text, so the body must stay alive and
        // unchanged while they are used.
        LineSpan spans[kListCapacity];
        const int count = SplitLines(k.body.data(), k.body.size(), spans, kListCapacity);
        Pieces lines;
        for (int i = 0; i < count; ++i)
            lines.push_back(k.body.substr(spans[i].begin, spans[i].length));
        EXPECT_EQ(k.lines, lines) << k.body;
    }
    // With more lines than spans the count stops at the capacity, so the array is not written past
    // its end and the surplus lines are dropped.
    std::string many;
    for (int i = 0; i < 300; ++i) many += "x\r\n";
    LineSpan spans[kListCapacity];
    EXPECT_EQ(kListCapacity, SplitLines(many.data(), many.size(), spans, kListCapacity));
}

TEST(SplitExtendedLine, NarrowAndWideRulesForTheSecondField) {
    // The two rules differ when a line splits into more than two pieces: for "a,b,c" the narrow
    // rule takes the second piece, "b", while the wide rule gives an empty second field. "a,,b" is
    // just two pieces, "a" and ",b", so both rules agree on it.
    struct Case {
        const char* line;
        const char* first;
        const char* narrow;
        const char* wide;
    } cases[] = {
        {"C:\\Music,C:\\Music\\Private", "C:\\Music", "C:\\Music\\Private", "C:\\Music\\Private"},
        {"C:\\Music", "C:\\Music", "", ""},
        {"a,", "a", "", ""},
        {"a,b,c", "a", "b", ""},
        {"a,,b", "a", ",b", ",b"},
        {"", "", "", ""},
    };
    for (const Case& k : cases) {
        // Stale texts show that both outputs are written even when a field is empty.
        std::string first = "stale", second = "stale";
        SplitExtendedLine(k.line, false, &first, &second);
        EXPECT_EQ(k.first, first) << k.line;
        EXPECT_EQ(k.narrow, second) << k.line;
        // The strings still hold the narrow results here, so for "a,b,c" the wide call has to
        // clear the "b" left in the second one.
        SplitExtendedLine(k.line, true, &first, &second);
        EXPECT_EQ(k.first, first) << k.line;
        EXPECT_EQ(k.wide, second) << k.line;
    }
}

TEST(WideListLine, LongLinesAreCutAtACodePointBoundary) {
    // The length passed is in UTF-8 bytes: these five bytes become four UTF-16 units.
    EXPECT_EQ(wstring_t(OS_W("K\u00f6ln")), WideListLine("K\xc3\xb6ln", 5));
    EXPECT_EQ(wstring_t(1023, 'x'), WideListLine(std::string(1100, 'x').c_str(), 1100));
    // 1022 units, then a pair that would end at unit 1024: the pair goes.
    const std::string line = std::string(1022, 'x') + "\xf0\x9f\x8e\xb5";
    EXPECT_EQ(wstring_t(1022, 'x'), WideListLine(line.c_str(), line.size()));
    // The other side of the limit: 1021 units and a pair make exactly 1023, so the pair is kept.
    const std::string fits = std::string(1021, 'x') + "\xf0\x9f\x8e\xb5";
    EXPECT_EQ(1023u, WideListLine(fits.c_str(), fits.size()).size());
}

// ---------------------------------------------------------------- queries
class FolderListTest : public OperationTest {
protected:
    // Copies the texts at once, because the next successful query may replace what the array
    // points to. The list must hold at least count non-null entries.
    Pieces Narrow(int count, const char** list) {
        Pieces texts;
        for (int i = 0; i < count; ++i) texts.push_back(list[i]);
        return texts;
    }
    std::vector<wstring_t> Wide(int count, const OV_WCHAR** list) {
        std::vector<wstring_t> texts;
        for (int i = 0; i < count; ++i) texts.push_back(list[i]);
        return texts;
    }
};

TEST_F(FolderListTest, CountComesFromTheBodyLines) {
    int count = -1;
    const char** list = 0;
    // The header claims five entries but the body has two lines; the entries compared below must
    // be two, so the header's number has no say.
    c.agent.Push(MakeReply(0, {"COUNT: 5"}, "C:\\Music\r\nD:\\Video\r\n"));
    ASSERT_EQ(MS_RC_OK, ms().QuerySharedFolders(&count, &list));
    EXPECT_EQ(Request("QuerySharedFolders"), OnlyRequest());
    EXPECT_EQ(Pieces({"C:\\Music", "D:\\Video"}), Narrow(count, list));
    // After a successful query the client's body field is empty again.
    EXPECT_EQ("", TestSeam::Fields(client()).m_body);

    struct Case {
        const char* body;
        Pieces entries;
    } cases[] = {
        {"A\r\nB", {"A"}},
        {"\r\n", {""}},
        {"", {}},
        {"first\r\n\r\nthird\r\n", {"first", "", "third"}},
    };
    for (const Case& k : cases) {
        c.agent.Push(MakeReply(0, {"COUNT: 5"}, k.body));
        // Cleared before each query, so a non-null list below was stored by this query and is not
        // left over from the one before.
        list = 0;
        ASSERT_EQ(MS_RC_OK, ms().QuerySharedFolders(&count, &list)) << k.body;
        ASSERT_NE(nullptr, list) << k.body;  // stored even for an empty list
        EXPECT_EQ(k.entries, Narrow(count, list)) << k.body;
    }
}

TEST_F(FolderListTest, MoreThan256LinesGive256Entries) {
    std::string body;
    // The lines are numbered so that the last entry shows which ones were kept: F0 to F255 in
    // order, with F256 to F299 dropped.
    for (int i = 0; i < 300; ++i) body += "F" + std::to_string(i) + "\r\n";
    int count = 0;
    const char** list = 0;
    c.agent.Push(MakeReply(0, {}, body));
    ASSERT_EQ(MS_RC_OK, ms().QuerySharedFolders(&count, &list));
    ASSERT_EQ(256, count);
    EXPECT_STREQ("F255", list[255]);
}

TEST_F(FolderListTest, FailedQueriesLeaveOutputsAndStorageAlone) {
    int count = 0;
    const char** list = 0;
    c.agent.Push(MakeReply(0, {}, "keep\r\n"));
    ASSERT_EQ(MS_RC_OK, ms().QuerySharedFolders(&count, &list));

    // These starting values are ones no successful query would leave, so any write by a failing
    // query shows.
    int later_count = -1;
    const char** later = 0;
    const char** later2 = 0;
    // The failing replies carry bodies that would split into entries; the status alone must keep
    // them out of the storage.
    c.agent.Push(MakeReply(3, {}, "other\r\n"));
    EXPECT_EQ(3, ms().QuerySharedFolders(&later_count, &later));
    c.agent.Push(MakeReply(4, {}, "other,x\r\n"));
    EXPECT_EQ(4, ms().QuerySharedFoldersEx(&later_count, &later, &later2));
    c.agent.Push(LostReply());
    EXPECT_EQ(MS_RC_NOT_CONNECTED, ms().QuerySharedFolders(&later_count, &later));
    EXPECT_EQ(-1, later_count);
    EXPECT_EQ(nullptr, later);
    EXPECT_EQ(nullptr, later2);
    // Read through the pointer of the first query: its array and text must have survived three
    // failures of different kinds.
    EXPECT_STREQ("keep", list[0]);  // the earlier result is still valid
}

TEST_F(FolderListTest, NullOutputsAreRefusedWithNothingSent) {
    // Valid targets for the arguments that are not under test, so each refusal comes from the one
    // null output.
    int count = 0;
    const char** n = 0;
    const OV_WCHAR** w = 0;
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().QuerySharedFolders(0, &n));
    // The cast picks the narrow overload; a bare 0 would fit both widths and the call would be
    // ambiguous.
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().QuerySharedFolders(&count, static_cast<const char***>(0)));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().QuerySharedFolders(0, &w));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC,
              ms().QuerySharedFolders(&count, static_cast<const OV_WCHAR***>(0)));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().QuerySharedFoldersEx(0, &n, &n));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC,
              ms().QuerySharedFoldersEx(&count, static_cast<const char***>(0), &n));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC,
              ms().QuerySharedFoldersEx(&count, &n, static_cast<const char***>(0)));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().QuerySharedFoldersEx(0, &w, &w));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC,
              ms().QuerySharedFoldersEx(&count, static_cast<const OV_WCHAR***>(0), &w));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC,
              ms().QuerySharedFoldersEx(&count, &w, static_cast<const OV_WCHAR***>(0)));
    EXPECT_TRUE(Requests().empty());
}

TEST_F(FolderListTest, WideQueryConvertsAndSharesTheNarrowArray) {
    int count = 0;
    const char** narrow = 0;
    c.agent.Push(MakeReply(0, {}, "old\r\n"));
    ASSERT_EQ(MS_RC_OK, ms().QuerySharedFolders(&count, &narrow));

    // From the next successful query on, the array behind the narrow pointer holds UTF-16 texts,
    // so reading it as char strings would be wrong.
    const OV_WCHAR** wide = 0;
    c.agent.Push(MakeReply(0, {}, "C:\\M\xc3\xbcsik\r\n\xe6\x9d\xb1\xe4\xba\xac\r\n"));
    ASSERT_EQ(MS_RC_OK, ms().QuerySharedFolders(&count, &wide));
    const std::vector<wstring_t> expected = {OS_W("C:\\M\u00fcsik"), OS_W("\u6771\u4eac")};
    EXPECT_EQ(expected, Wide(count, wide));
    // The narrow result's array now holds the UTF-16 query's texts.
    EXPECT_EQ(static_cast<const void*>(narrow), static_cast<const void*>(wide));
    // The old pointer has to be reinterpreted before it is read, since its entries have changed
    // type.
    EXPECT_EQ(W(OS_W("C:\\M\u00fcsik")), reinterpret_cast<const OV_WCHAR**>(narrow)[0]);

    // The cut to 1023 units also applies to a line that arrives through a query.
    const std::string longest = std::string(1100, 'y') + "\r\n";
    c.agent.Push(MakeReply(0, {}, longest));
    ASSERT_EQ(MS_RC_OK, ms().QuerySharedFolders(&count, &wide));
    EXPECT_EQ(wstring_t(1023, 'y'), wide[0]);
}

TEST_F(FolderListTest, ExtendedQueriesSplitEachLineIntoTwoFields) {
    // One line for each splitting case, ending with an empty line that still counts as an entry
    // with two empty fields. The fourth, "a,b,c", is where the expected second fields of the two
    // widths differ.
    const std::string body =
        "C:\\Music,C:\\Music\\Private\r\nC:\\Solo\r\na,\r\na,b,c\r\na,,b\r\n\r\n";
    const Pieces first = {"C:\\Music", "C:\\Solo", "a", "a", "a", ""};
    const Pieces narrow_second = {"C:\\Music\\Private", "", "", "b", ",b", ""};
    const Pieces wide_second = {"C:\\Music\\Private", "", "", "", ",b", ""};

    int count = 0;
    const char** n1 = 0;
    const char** n2 = 0;
    c.agent.Push(MakeReply(0, {"COUNT: 1"}, body));
    ASSERT_EQ(MS_RC_OK, ms().QuerySharedFoldersEx(&count, &n1, &n2));
    EXPECT_EQ(Request("QuerySharedFoldersEx"), OnlyRequest());
    EXPECT_EQ(first, Narrow(count, n1));
    EXPECT_EQ(narrow_second, Narrow(count, n2));

    const OV_WCHAR** w1 = 0;
    const OV_WCHAR** w2 = 0;
    // The added seventh line has a non-ASCII character in both fields, so the conversion is
    // checked for each array.
    c.agent.Push(MakeReply(0, {}, body + "\xc3\xa9,\xc3\xbc\r\n"));
    ASSERT_EQ(MS_RC_OK, ms().QuerySharedFoldersEx(&count, &w1, &w2));
    ASSERT_EQ(7, count);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ToUtf16(first[i].c_str()), w1[i]) << i;
        EXPECT_EQ(ToUtf16(wide_second[i].c_str()), w2[i]) << i;
    }
    EXPECT_EQ(W(OS_W("\u00e9")), w1[6]);
    EXPECT_EQ(W(OS_W("\u00fc")), w2[6]);
    // First and second fields have an array each, and each is shared between the two widths.
    EXPECT_EQ(static_cast<const void*>(n1), static_cast<const void*>(w1));
    EXPECT_EQ(static_cast<const void*>(n2), static_cast<const void*>(w2));
}

// The four list queries, for tests that run each of them.
enum QueryKind { kPlainNarrow, kPlainWide, kExNarrow, kExWide };
// Indexed by QueryKind, so the order must follow the enumerators.
const char* const kQueryNames[] = {"narrow", "UTF-16", "narrow Ex", "UTF-16 Ex"};

// The result of any of the four queries, with untyped entries because their width depends on the
// kind. The initial values double as marks of an untouched output, and second stays null for the
// plain queries.
struct Listed {
    int count = -1;
    const void* const* first = nullptr;
    const void* const* second = nullptr;
};

// Runs one query by kind and hides the pointer types from the caller. The count is passed straight
// through, so a failing query that wrote it would be noticed.
int RunQuery(IOV_MS_MediaServer& ms, QueryKind kind, Listed* out) {
    const char** n1 = nullptr;
    const char** n2 = nullptr;
    const OV_WCHAR** w1 = nullptr;
    const OV_WCHAR** w2 = nullptr;
    int rc = MS_RC_FAIL;
    switch (kind) {
        case kPlainNarrow:
            rc = ms.QuerySharedFolders(&out->count, &n1);
            break;
        case kPlainWide:
            rc = ms.QuerySharedFolders(&out->count, &w1);
            break;
        case kExNarrow:
            rc = ms.QuerySharedFoldersEx(&out->count, &n1, &n2);
            break;
        case kExWide:
            rc = ms.QuerySharedFoldersEx(&out->count, &w1, &w2);
            break;
    }
    // At most one width was requested, so the non-null pointer is the result. After a failure that
    // wrote nothing both are null, and so is the field.
    out->first =
        n1 ? reinterpret_cast<const void* const*>(n1) : reinterpret_cast<const void* const*>(w1);
    out->second =
        n2 ? reinterpret_cast<const void* const*>(n2) : reinterpret_cast<const void* const*>(w2);
    return rc;
}

// The entries as UTF-8, "first|second" for the extended queries.
Pieces ReadListed(QueryKind kind, const Listed& listed) {
    // The kind must be the one that filled the listing: it decides how the entries are read and
    // whether a second array exists at all.
    const bool wide = kind == kPlainWide || kind == kExWide;
    const bool extended = kind == kExNarrow || kind == kExWide;
    auto text = [wide](const void* entry) {
        return wide ? ToUtf8(static_cast<const OV_WCHAR*>(entry))
                    : std::string(static_cast<const char*>(entry));
    };
    Pieces entries;
    for (int i = 0; i < listed.count; ++i) {
        std::string entry = text(listed.first[i]);
        if (extended) entry += "|" + text(listed.second[i]);
        entries.push_back(entry);
    }
    return entries;
}

// A query that fails part-way for want of memory, whichever allocation it is,
// leaves the earlier result of any kind whole and its own outputs untouched.
// Each pair of kinds gets an agent of its own: a failed exchange may or may
// not have consumed its scripted reply, so every attempt scripts one and the
// spares go with the agent.
TEST(FolderListStorage, AQueryOutOfMemoryLeavesTheEarlierResultWhole) {
    // Three lines with a comma in two of them and a non-ASCII letter, so the copy taken below
    // would differ if either field or the conversion were disturbed.
    const std::string earlier_body = "C:\\M\xc3\xbcsik,C:\\x\r\nD:\\Video\r\nE,F\r\n";
    std::string later_body;
    // More entries than the earlier result and different texts, so even a partly stored list would
    // change what the old pointers show.
    for (int i = 0; i < 8; ++i) later_body += "G:\\later-" + std::to_string(i) + ",\xc3\xa9\r\n";
    const QueryKind kinds[] = {kPlainNarrow, kPlainWide, kExNarrow, kExWide};
    for (QueryKind earlier : kinds) {
        for (QueryKind later : kinds) {
            SCOPED_TRACE(std::string(kQueryNames[earlier]) + " then " + kQueryNames[later]);
            AgentClient c;
            ASSERT_NE(nullptr, c.client);
            c.agent.Push(MakeReply(0, {}, earlier_body));
            Listed result;
            ASSERT_EQ(MS_RC_OK, RunQuery(*c.iface, earlier, &result));
            // Copied before any allocation is made to fail; each later comparison reads the
            // library's arrays afresh against this copy.
            const Pieces expected = ReadListed(earlier, result);
            ASSERT_EQ(3u, expected.size());
            int failures = 0;
            // Each attempt lets one more allocation through than the last, so the failure moves
            // step by step through the query until it succeeds.
            for (long allowed = 0;; ++allowed) {
                // Ends the test if the query never succeeds, since the loop has no other bound.
                ASSERT_LT(allowed, 10000);
                c.agent.Push(MakeReply(0, {}, later_body));
                Listed out;
                int rc;
                bool failed;
                {
                    // The block limits the failing allocations to the query; the strings built by
                    // the checks after it must be able to allocate.
                    FailAllocations fail(allowed);
                    rc = RunQuery(*c.iface, later, &out);
                    failed = fail.Failed();
                }
                if (rc == MS_RC_OK) {
                    // Success replaces the earlier result, so from here it is no longer compared
                    // and the sweep for this pair ends.
                    EXPECT_EQ(8u, ReadListed(later, out).size());
                    break;
                }
                // An error without a refused allocation would have another cause, and would make
                // the sweep meaningless.
                ASSERT_TRUE(failed) << rc;
                ++failures;
                EXPECT_EQ(-1, out.count);
                EXPECT_EQ(nullptr, out.first);
                ASSERT_EQ(expected, ReadListed(earlier, result)) << "allowed " << allowed;
            }
            // The narrow queries are not required to fail even once, as they may get through
            // without allocating.
            if (later == kPlainWide || later == kExWide) {
                EXPECT_GT(failures, 0);  // its conversions allocate
            }
        }
    }
}

// ---------------------------------------------------------------- sharing and hiding
TEST_F(FolderListTest, ShareFolderExAndHideSharingFilesSendTheirTexts) {
    // The two sides of the path limit: 1023 units are sent in full, while 1024 are sent as an
    // empty path, not cut short as a long list line is. Both calls still return OK.
    const wstring_t path1023(1023, 'p');
    const wstring_t path1024(1024, 'p');
    EXPECT_EQ(MS_RC_OK, ms().ShareFolderEx("C:\\Music", "C:\\Music\\Private|C:\\Music\\Tmp"));
    // A null exclusion list is allowed and is sent as an empty field, unlike a null folder, which
    // is refused.
    EXPECT_EQ(MS_RC_OK, ms().ShareFolderEx("C:\\Music", static_cast<const char*>(0)));
    EXPECT_EQ(MS_RC_OK, ms().ShareFolderEx(OS_W("C:\\\u00e9"), OS_W("C:\\\u00e9\\x")));
    EXPECT_EQ(MS_RC_OK, ms().ShareFolderEx(OS_W("C:\\\u00e9"), static_cast<const OV_WCHAR*>(0)));
    EXPECT_EQ(MS_RC_OK, ms().HideSharingFiles("C:\\a.mp3"));
    EXPECT_EQ(MS_RC_OK, ms().HideSharingFiles(OS_W("C:\\\u00e9.mp3")));
    EXPECT_EQ(MS_RC_OK, ms().HideSharingFiles(path1023.c_str()));
    EXPECT_EQ(MS_RC_OK, ms().HideSharingFiles(path1024.c_str()));
    // Waits until the agent has recorded all eight requests before they are compared.
    ASSERT_TRUE(c.agent.WaitForRequests(8, 1000));
    const Pieces expected = {
        Request("ShareFolderEx",
                {"Folder: C:\\Music", "NonShareFolderList: C:\\Music\\Private|C:\\Music\\Tmp"}),
        Request("ShareFolderEx", {"Folder: C:\\Music", "NonShareFolderList: "}),
        Request("ShareFolderEx", {"Folder: C:\\\xc3\xa9", "NonShareFolderList: C:\\\xc3\xa9\\x"}),
        Request("ShareFolderEx", {"Folder: C:\\\xc3\xa9", "NonShareFolderList: "}),
        Request("HideSharingFiles", {"FilePath: C:\\a.mp3"}),
        Request("HideSharingFiles", {"FilePath: C:\\\xc3\xa9.mp3"}),
        Request("HideSharingFiles", {"FilePath: " + std::string(1023, 'p')}),
        Request("HideSharingFiles", {"FilePath: "}),
    };
    EXPECT_EQ(expected, Requests());
}

TEST_F(FolderListTest, SharingChecksAndRefusedTextsSendNothing) {
    // The casts choose the overload, since a null literal has no width of its own.
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().ShareFolderEx(static_cast<const char*>(0), "x"));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().ShareFolderEx(static_cast<const OV_WCHAR*>(0), OS_W("x")));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().HideSharingFiles(static_cast<const char*>(0)));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().HideSharingFiles(static_cast<const OV_WCHAR*>(0)));
    // Header lines end at a line break, so this text would add a second Function line to the
    // request; a CR or LF on its own is refused as well, in either argument and either width.
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().ShareFolderEx("C:\\a", "b\r\nFunction: StopMediaServer"));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().ShareFolderEx(OS_W("C:\\a\n"), OS_W("")));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().HideSharingFiles("a\r"));
    EXPECT_EQ(MS_RC_TYPE_CONFLIC, ms().HideSharingFiles(OS_W("a\n")));
    // One check covers every call above: the refusals happen before anything reaches the agent.
    EXPECT_TRUE(Requests().empty());
}

TEST_F(FolderListTest, SharingReturnsTheAgentsStatus) {
    // An arbitrary status has to come back unchanged, while a lost reply has no status and gives
    // MS_RC_NOT_CONNECTED instead.
    c.agent.Push(MakeReply(17, {}));
    EXPECT_EQ(17, ms().ShareFolderEx("C:\\a", ""));
    c.agent.Push(LostReply());
    EXPECT_EQ(MS_RC_NOT_CONNECTED, ms().HideSharingFiles(OS_W("C:\\a")));
}

}  // namespace
