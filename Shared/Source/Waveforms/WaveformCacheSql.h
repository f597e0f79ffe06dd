#pragma once

/** Every statement run on the waveform cache's table, in one place because the cache, its
    fetch queue and its controller share the file format. */
namespace WaveformCacheSql
{
inline constexpr const char* table = "cachedata";
inline constexpr const char* selectData = "select data from cachedata where hash = :hash";
inline constexpr const char* countRows = "select count(hash) from cachedata";
inline constexpr const char* maxLastTouched = "select max(lastTouched) from cachedata";
inline constexpr const char* insertPermanent =
    "insert or ignore into cachedata (hash, lasttouched, data) values (:hash, :lasttouched, :data)";
inline constexpr const char* insertTransient =
    "insert into cachedata (hash, lasttouched, data) values (:hash, :lasttouched, :data)";
inline constexpr const char* deleteGeneration = "delete from cachedata where lastTouched = :age";
inline constexpr const char* deleteOldest =
    "delete from cachedata where rowid in (select rowid from cachedata order by rowid asc limit :n)";
inline constexpr const char* deleteAll = "delete from cachedata";

/** lastTouched of a row that only says "nothing to be had for now". */
inline constexpr int transientGeneration = -1;
} // namespace WaveformCacheSql
