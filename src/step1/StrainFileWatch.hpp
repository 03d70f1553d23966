#pragma once
// Strain files that change while Step 1 reads them.
//
// Step 1 reads each strain's file several times: the graph library's statistics and partitioning
// passes, then the mapping. A file removed, replaced or rewritten in between would give a graph and
// a mapping of different sequences (a gzip file cut short reads as a shorter strain without a
// word), and the library tells a file that it can no longer open only by an exception thrown inside
// its iteration, where it can leave the library's worker threads waiting forever on a lock. So each
// file's identity (device, inode, size, modification time) is recorded when Step 1 starts, and
// compared whenever the library opens the file and whenever a read of it reaches its end; any
// difference, or a failure to open or read the file, ends the run at once through fatalError, on
// whichever thread met it, naming the strain and its file.
#include <cstddef>
#include <string>
#include <vector>
#include <gatb/gatb_core.hpp>
#include "common/FileIdentity.hpp"

struct Strain;
class StrainBanks;

// "Strain <id>: its file <path> could no longer be read while Step 1 was running (<reason>). " and
// the fix (leave the strain files in place and unchanged, run again).
std::string strainFileUnreadableMessage(const Strain& strain, const std::string& reason);

// What ends the run for a strain whose file was `recorded` and is `now`: the empty text when it is
// the same file, unchanged; strainFileUnreadableMessage with the system's reason when it is gone;
// otherwise, when `gzipDamageNow` (what gzipDamage finds in the file now; empty for a file that is
// not gzip-compressed or decompresses whole) is not empty, the message of a damaged gzip strain
// before Step 1 (damagedStrainMessage); else "Strain <id>: its file <path> changed while Step 1
// was reading it. " and the fix.
std::string strainFileChangeMessage(const Strain& strain, const FileIdentity& recorded, const FileIdentity& now,
                                    const std::string& gzipDamageNow);

// Records the identity of every strain's file, `strains` in strain order (the order of StrainBanks
// and of step1/tmp/readsFile). Called once, on the main thread, before Step 1 reads the files.
void watchStrainFiles(const std::vector<Strain>& strains);

// Ends the run through fatalError (strainFileChangeMessage) when strain i's file is no longer the
// one recorded; returns otherwise, and for a strain that was not recorded. Safe on any thread.
void checkStrainFileUnchanged(std::size_t i);

// A new bank over strain i (reference count 0): banks.open(i), whose iterators check the file with
// checkStrainFileUnchanged at their first item (the library opens the file then) and when they reach
// its end. Neither the opening nor the iterators ever raise: a failure ends the run through
// fatalError, the file's change when it changed, else strainFileUnreadableMessage. A strain that
// was not recorded is opened as banks.open opens it.
gatb::core::bank::IBank* openWatchedStrain(const StrainBanks& banks, std::size_t i);
