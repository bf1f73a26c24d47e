// The export's commit point: the files that one export part writes stay out of the work folder's listing until
// the part's last-export state is stored together with a mark of them, and only then take their final names.
//
// A part's files are written into PartialFolder(LocalDir), each under the part's mark and its final name
// ("<mark>-AT_SHOP_00042.QMX"). The part's last-export state and the mark (a TaskFiles row of the task,
// ".partial\<mark>") are stored in one transaction of the main database; then the files take their final names
// and the mark goes. A run first settles what a killed run left (T_Sybase_DataHandle::SettleExportLeftovers):
// the files of a stored mark take their names, the others are removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"

// What one export part has delivered so far: the files it wrote and, in XML mode, the last row whose documents
// are all written, which its last-export state may not pass.
class TExportOutput {
public:
    TExportOutput(const std::string& localDir, std::int32_t taskId);

    // From here on the part's files go under a new mark, and no row is delivered yet.
    void Start();
    void RowDelivered(const vek::TDataSet::TBookmark& row) { lastGoodRow_ = row; }
    const std::optional<vek::TDataSet::TBookmark>& LastGoodRow() const { return lastGoodRow_; }
    // Where a file of the part is written until it is recorded; before Start, the final path itself.
    std::string Path(const std::string& finalPath);
    // The file at path is whole; it takes the final path once the part is recorded.
    void Add(const std::string& path, const std::string& finalPath);
    // Whether a file of the part is to take that final path.
    bool IsPending(const std::string& finalPath) const;
    // How many files the part has written so far.
    std::size_t Count() const { return files_.size(); }
    // Removes the part's files from the from-th on.
    void Discard(std::size_t from = 0);
    // Runs storeState (the part's last-export state) and stores the mark in the same transaction.
    void Record(const std::function<void()>& storeState);
    // The recorded files take their names; false (logged) when one could not, which stays for the next run.
    bool Place();

private:
    struct TFile {
        std::string path, finalPath;
    };

    std::string localDir_;
    std::int32_t taskId_;
    std::string mark_;               // empty before Start
    std::vector<TFile> files_;       // whole, not yet recorded
    std::set<std::string> names_;    // their final paths
    std::optional<vek::TDataSet::TBookmark> lastGoodRow_;
};
