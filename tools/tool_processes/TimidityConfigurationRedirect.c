/* Preloaded into timidity (LD_PRELOAD) by PrivateTimidity: its opens of the system-wide
   configuration file are turned to the file that SV_TIMIDITY_CONFIGURATION names.

   timidity reads /etc/timidity/timidity.cfg before its command line and offers no option to skip
   it, so whatever that file (and every file it sources) sets would reach our renders: the sound
   bank a user chose as the default, options, instrument mappings. With this library the file
   given takes its place and is the only configuration read.

   The first redirected open writes one line to standard error; PrivateTimidity refuses a render
   whose output lacks it, so a timidity that opened its configuration in some other way is caught
   rather than trusted. Without SV_TIMIDITY_CONFIGURATION set, the system file cannot be opened
   at all (ENOENT). */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char systemConfiguration[] = "/etc/timidity/timidity.cfg";
static const char redirectedLine[] = "sv-private-timidity: configuration read from ";

/* The path to open instead of the one given: the private configuration for the system's, else
   the path itself. NULL when the system's was asked for and no private one is named. */
static const char* redirected (const char* path)
{
    static int announced = 0;
    if (path == NULL || strcmp (path, systemConfiguration) != 0)
        return path;
    const char* replacement = getenv ("SV_TIMIDITY_CONFIGURATION");
    if (replacement == NULL || replacement[0] == '\0')
        return NULL;
    if (! announced)
    {
        announced = 1;
        /* One write, so that the line is whole even with timidity's own output beside it. */
        char line[4096];
        const int length = snprintf (line, sizeof (line), "%s%s\n", redirectedLine, replacement);
        if (length > 0 && (size_t) length < sizeof (line))
        {
            ssize_t written = write (STDERR_FILENO, line, (size_t) length);
            (void) written;
        }
    }
    return replacement;
}

static int openWith (const char* symbol, const char* path, int flags, mode_t mode)
{
    typedef int (*OpenFunction) (const char*, int, ...);
    OpenFunction original = (OpenFunction) dlsym (RTLD_NEXT, symbol);
    const char* target = redirected (path);
    if (original == NULL || target == NULL)
    {
        errno = ENOENT;
        return -1;
    }
    return original (target, flags, mode);
}

static FILE* fopenWith (const char* symbol, const char* path, const char* how)
{
    typedef FILE* (*FopenFunction) (const char*, const char*);
    FopenFunction original = (FopenFunction) dlsym (RTLD_NEXT, symbol);
    const char* target = redirected (path);
    if (original == NULL || target == NULL)
    {
        errno = ENOENT;
        return NULL;
    }
    return original (target, how);
}

static mode_t modeOf (int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t) va_arg (arguments, int) : 0;
}

int open (const char* path, int flags, ...)
{
    va_list arguments;
    va_start (arguments, flags);
    const mode_t mode = modeOf (flags, arguments);
    va_end (arguments);
    return openWith ("open", path, flags, mode);
}

int open64 (const char* path, int flags, ...)
{
    va_list arguments;
    va_start (arguments, flags);
    const mode_t mode = modeOf (flags, arguments);
    va_end (arguments);
    return openWith ("open64", path, flags, mode);
}

FILE* fopen (const char* path, const char* how)
{
    return fopenWith ("fopen", path, how);
}

FILE* fopen64 (const char* path, const char* how)
{
    return fopenWith ("fopen64", path, how);
}
