// The question every picture-making filter asks before it makes a picture for a preview.
#include "graph/picture_demand.h"

#include "graph/com_ptr.h"

namespace kaze::DS {

bool pictures_wanted(IUnknown* receiver) {
    if (!receiver) return false;
    com_ptr<IPictureDemand> demand;
    if (FAILED(receiver->QueryInterface(IID_IPictureDemand, reinterpret_cast<void**>(demand.out()))) || !demand)
        return true;
    return demand->PicturesWanted() == S_OK;
}

}  // namespace kaze::DS
