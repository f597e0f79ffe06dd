#pragma once

#include <string>
#include <utility>
#include <vector>

namespace devcloud
{
/** The two ports of the local server selection. */
enum class Port
{
    web, // the web site and "/oauth/token"
    api  // the cloud API
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

/** One request as the server saw it (the test seam's recorder). */
struct RecordedRequest
{
    Port port = Port::web;
    std::string method, path, query;
    Pairs queryParameters, formParameters, headers;
    std::string body;

    /** A file part of a multipart body; its other parts are form parameters. */
    struct FilePart
    {
        std::string name, fileName, contentType, bytes;
    };
    std::vector<FilePart> fileParts;

    /** The first header of that name (any case), or empty. */
    std::string header (const std::string& name) const;
    /** The form field of that name, else the query field; empty when neither has it. */
    std::string parameter (const std::string& name) const;
    /** Every value of a repeated field ("name[]"), form fields first. */
    std::vector<std::string> parameters (const std::string& name) const;
    bool hasParameter (const std::string& name) const;
};

/** An answer of a route. */
struct Reply
{
    int status = 404;
    std::string contentType = "text/plain", body = "Not Found";
    Pairs headers;

    static Reply xml (int status, std::string body) { return {status, "application/xml", std::move (body), {}}; }
    /** An XML error document with a "message", as the cloud sends its refusals. */
    static Reply error (int status, const std::string& message);
    static Reply notAllowed() { return {405, "text/plain", "Method Not Allowed", {}}; }
};

/** The first value of that name, or empty. */
std::string valueOf (const Pairs& pairs, const std::string& name);
std::string xmlEscape (const std::string& text);

/** The text inside each <name>...</name> of the fragment, in order (no nesting of the same name). */
std::vector<std::string> xmlElements (const std::string& fragment, const std::string& name);
/** The unescaped text of the first <name> element, or empty. */
std::string xmlText (const std::string& fragment, const std::string& name);
/** "<name>escaped value</name>" */
std::string xmlElement (const std::string& name, const std::string& value);
} // namespace devcloud
