/*
 * Checks how a request is decoded: query text into ordered name and value pairs, percent escapes
 * into text, method names into enum values. The first three tests call the static functions of
 * CoreLocalApiRequest directly. The path test also needs real files, because the text a path
 * decodes to depends on which names exist on disk. The last test sends requests through a running
 * server whose one route returns the result of each accessor as JSON, so the checks are made on
 * the reply and not inside the handler.
 */
#include "CoreLocalApi/CoreLocalApiRequest.h"

#include "Data/SvUtf8Text.h"
#include "Files/ByteFileNames.h"
#include "Files/SvFileStatus.h"
#include "Files/SvRegularFile.h"
#include "Support/LocalApiTestWorld.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

using namespace svtest;

class CoreLocalApiRequestTest : public ::testing::Test
{
};

TEST_F (CoreLocalApiRequestTest, queryStringKeepsOrderDuplicatesAndPlusSigns)
{
    using Params = std::vector<CoreLocalApiRequest::Parameter>;
    // Parameters are compared as an ordered list, not as a map, so a changed order or a lost
    // duplicate fails the test.
    struct Case
    {
        const char* query;
        Params expected;
    };
    // In the first case the empty piece between the two & signs is skipped, "=x" has no name
    // before its = and is kept whole as a name, "b" gets an empty value, and the + stays a plus
    // sign while %41 becomes A. "k=v=w" is split at its first = only. Malformed escapes such as
    // %zz and a cut-off %4 stay as they were typed.
    for (const auto& c : {
             Case{"a=1&&=x&b&c=%41+B", {{"a", "1"}, {"=x", ""}, {"b", ""}, {"c", "A+B"}}},
             Case{"", {}},
             Case{"&&", {}},
             Case{"k=v=w&k=2", {{"k", "v=w"}, {"k", "2"}}},
             Case{"%66older=%2Fhome%2Fme%20now", {{"folder", "/home/me now"}}},
             Case{"euro=%E2%82%AC&bad=%zz%4", {{"euro", juce::CharPointer_UTF8 ("\xe2\x82\xac")}, {"bad", "%zz%4"}}},
         })
        EXPECT_EQ (CoreLocalApiRequest::parseQueryString (c.query), c.expected) << c.query;

    EXPECT_FALSE (CoreLocalApiRequest::urlDecode ("%FF%FE").isEmpty()) << "invalid UTF-8 is kept, not dropped";
}

// Two names meet in one text: byte 80 is shown as U+EF80, whose UTF-8 (EE BE 80) is the other
// name's own bytes. A path sent as a file's raw bytes finds that file, whichever of the two it
// is; the text of a name whose bytes name no file on disk is taken as text. Read as each name
// stands, every file's content is its own.
TEST_F (CoreLocalApiRequestTest, aPathSentAsAFilesRawBytesFindsThatFileWhereTwoNamesShareOneText)
{
    TemporaryFolder temp;
    const auto folder = Sv::nativePathOf (temp.getFolder());
    // The third name holds U+EFFF and U+EF41 as ordinary UTF-8 (EE BF BF and EE BD 81). They come
    // from the same range that stands for raw bytes, yet here they are the name's own characters.
    const std::string byte80 = "\x80.wav", escape80 = "\xee\xbe\x80.wav", high = "x\xee\xbf\xbf\xee\xbd\x81.wav";
    // Each file holds its own name as content, so reading a file back tells which of them a path
    // led to.
    for (const auto& name : {byte80, escape80, high})
        ASSERT_TRUE (ByteFileNames::write (folder, name, name.data(), name.size()));

    // Escapes the raw bytes as a client would and decodes them again, so the checks below cover
    // the round trip.
    const auto read = [] (const std::string& bytes) { return CoreLocalApiRequest::urlDecode (ByteFileNames::percentEncoded (bytes)); };
    const auto contentOf = [] (const juce::String& text)
    {
        auto input = Sv::openRegularFileForReading (juce::File (text));
        juce::MemoryBlock bytes;
        if (input == nullptr)
            return std::string ("<none>");
        input->readIntoMemoryBlock (bytes);
        return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    };
    for (const auto& name : {byte80, escape80, high})
    {
        const auto path = folder + "/" + name;
        SCOPED_TRACE (juce::String::toHexString (name.data(), (int) name.size()));
        EXPECT_EQ (read (path), Sv::textFromFileNameBytes (path)) << "found by its raw bytes";
        EXPECT_EQ (contentOf (read (path)), name);
        // byte80 is left out because its text equals the bytes of escape80, a file that exists at
        // this point, so its text leads to that other file. The checks after the loop cover this
        // case.
        if (name != byte80)
            EXPECT_EQ (read (Sv::textFromFileNameBytes (path).toStdString()), Sv::textFromFileNameBytes (path))
                << "found by its text";
    }
    EXPECT_NE (read (folder + "/" + byte80), read (folder + "/" + escape80));
    const auto byte80Text = Sv::textFromFileNameBytes (folder + "/" + byte80).toStdString();
    EXPECT_EQ (byte80Text, folder + "/" + escape80) << "the text of one is the bytes of the other";
    EXPECT_EQ (read (byte80Text), Sv::textFromFileNameBytes (folder + "/" + escape80)) << "the file on disk wins";

    // Once no file has those bytes, they are the other name's text again.
    ASSERT_EQ (::unlink ((folder + "/" + escape80).c_str()), 0);
    // The same input as before the unlink now gives the other name's text. The answer therefore
    // depends on the disk at the time of the call, and this check has to come after the removal.
    EXPECT_EQ (read (byte80Text), Sv::textFromFileNameBytes (folder + "/" + byte80));
    EXPECT_EQ (read ("\xee\xbe\x80.wav"), Sv::textFromFileNameBytes (byte80)) << "a relative path is text";
}

TEST_F (CoreLocalApiRequestTest, methodTextIsComparedIgnoringCase)
{
    using M = CoreLocalApiRequest::Method;
    // A verb outside the four named ones, and an empty text too, maps to httpOther, so the
    // function has an answer for unknown input.
    for (const auto& [text, method] : std::vector<std::pair<const char*, M>>{{"GET", M::httpGet},
                                                                             {"get", M::httpGet},
                                                                             {"Post", M::httpPost},
                                                                             {"PUT", M::httpPut},
                                                                             {"delete", M::httpDelete},
                                                                             {"PATCH", M::httpOther},
                                                                             {"", M::httpOther}})
        EXPECT_EQ (CoreLocalApiRequest::methodFromText (text), method) << text;
}

TEST_F (CoreLocalApiRequestTest, decodedRequestReachesTheHandler)
{
    LocalApiTestWorld world;
    const auto echo = [] (const CoreLocalApiRequest& request, CoreLocalApiResponse& response)
    {
        nlohmann::json parts = nlohmann::json::array(), wildcards = nlohmann::json::array();
        // The test path has exactly five parts but only one wildcard, so indexes 1 to 4 of the
        // wildcards show that an index past the end gives an empty string.
        for (int i = 0; i < 5; ++i)
        {
            parts.push_back (request.getUriPart (i).toStdString());
            wildcards.push_back (request.getUriWildcard (i).toStdString());
        }
        nlohmann::json all = nlohmann::json::array();
        // Pairs go into an array rather than a JSON object, where a repeated name such as "tag"
        // would keep only one value.
        for (const auto& [name, value] : request.getAllParams())
            all.push_back ({name.toStdString(), value.toStdString()});
        response.sendSimpleJson ({{"method", request.getMethod()},
                                  {"methodText", request.getMethodString().toStdString()},
                                  {"path", request.uriToSimpleString().toStdString()},
                                  {"parts", parts},
                                  {"wildcards", wildcards},
                                  {"folder", request.getSimpleUrlParam ("folder").toStdString()},
                                  {"Folder", request.getSimpleUrlParam ("Folder").toStdString()},
                                  {"tags", request.getSetOfSimpleUrlParams ("tag").joinIntoString (",").toStdString()},
                                  {"all", all},
                                  {"contentType", request.getContentType().toStdString()},
                                  {"custom", request.getHeader ("x-CUSTOM").toStdString()},
                                  {"missingHeader", request.getHeader ("X-Missing").toStdString()},
                                  {"body", request.readIncomingDataAsString().toStdString()}},
                                 200, false);
    };
    world.addRoute ("/api/v1/echo/*/item$", echo);
    world.server->start();

    // The é takes two bytes in UTF-8 (C3 A9), so a body read as single-byte text would come back
    // changed.
    const auto body = juce::String (juce::CharPointer_UTF8 ("{\"name\": \"kick \xc3\xa9\"}"));
    // Both folder and tag appear twice. getSimpleUrlParam gives the first folder, "/tmp", and not
    // "second", while getSetOfSimpleUrlParams gives both tags.
    const auto reply = world.send ("PATCH", "/api/v1/echo/abc/item?folder=%2Ftmp&tag=a&tag=b&folder=second",
                                   {"Content-Type: application/json", "X-Custom: yes"}, body);
    ASSERT_EQ (reply.status, 200) << reply.raw;
    const auto json = nlohmann::json::parse (reply.body.toStdString());
    // The method travels as a number: PATCH, which falls under httpOther, arrives as 4, and GET
    // arrives as 0 further down. Reordering the enum would change both.
    EXPECT_EQ (json["method"], 4);
    EXPECT_EQ (json["methodText"], "PATCH");
    EXPECT_EQ (json["path"], "/api/v1/echo/abc/item");
    EXPECT_EQ (json["parts"], nlohmann::json ({"api", "v1", "echo", "abc", "item"}));
    EXPECT_EQ (json["wildcards"], nlohmann::json ({"abc", "", "", "", ""}));
    EXPECT_EQ (json["folder"], "/tmp");
    EXPECT_EQ (json["Folder"], "") << "parameter names are case-sensitive";
    EXPECT_EQ (json["tags"], "a,b");
    // Two folders and two tags: duplicates count one by one.
    EXPECT_EQ (json["all"].size(), 4u);
    EXPECT_EQ (json["contentType"], "application/json");
    EXPECT_EQ (json["custom"], "yes");
    EXPECT_EQ (json["missingHeader"], "");
    EXPECT_EQ (json["body"], body.toStdString());

    // Without a query or a body the accessors give empty values, not an error.
    const auto empty = nlohmann::json::parse (world.send ("GET", "/api/v1/echo/x/item").body.toStdString());
    EXPECT_EQ (empty["body"], "");
    EXPECT_EQ (empty["method"], 0);
    EXPECT_EQ (empty["all"], nlohmann::json::array());
}
