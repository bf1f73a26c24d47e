// A data source: the link between a dataset and the controls that show it. No controls exist on this platform, so
// it only names its dataset.
#pragma once

#include "platform/db/DataSet.h"

namespace vek {

class TDataSource {
public:
    explicit TDataSource(TDataSet* dataSet = nullptr) : DataSet(dataSet) {}
    TDataSet* DataSet;
};

}  // namespace vek
