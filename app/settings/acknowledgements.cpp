// The acknowledgements text shown by `AttributionView`, shipped with the app as one literal. It
// holds no "%": the text view treats a key as a format.
#include "app/settings/settings_view.h"

#include <string>

namespace vx {

namespace {

const char* const kMITLicense =
    R"(Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated documentation files (the "Software"), to deal in the Software without restriction, including without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the Software is furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.)";

const char* const kPyTorchLicense = R"(From PyTorch:

Copyright (c) 2016- Facebook, Inc (Adam Paszke)
Copyright (c) 2014- Facebook, Inc (Soumith Chintala)
Copyright (c) 2011-2014 Idiap Research Institute (Ronan Collobert)
Copyright (c) 2012-2014 Deepmind Technologies (Koray Kavukcuoglu)
Copyright (c) 2011-2012 NEC Laboratories America (Koray Kavukcuoglu)
Copyright (c) 2011-2013 NYU (Clement Farabet)
Copyright (c) 2006-2010 NEC Laboratories America (Ronan Collobert, Leon Bottou, Iain Melvin, Jason Weston)
Copyright (c) 2006 Idiap Research Institute (Samy Bengio)
Copyright (c) 2001-2004 Idiap Research Institute (Ronan Collobert, Samy Bengio, Johnny Mariethoz)

From Caffe2:

Copyright (c) 2016-present, Facebook Inc. All rights reserved.

All contributions by Facebook:
Copyright (c) 2016 Facebook Inc.

All contributions by Google:
Copyright (c) 2015 Google Inc.
All rights reserved.

All contributions by Yangqing Jia:
Copyright (c) 2015 Yangqing Jia
All rights reserved.

All contributions by Kakao Brain:
Copyright 2019-2020 Kakao Brain

All contributions from Caffe:
Copyright(c) 2013, 2014, 2015, the respective contributors
All rights reserved.

All other contributions:
Copyright(c) 2015, 2016 the respective contributors
All rights reserved.

Caffe2 uses a copyright model similar to Caffe: each contributor holds copyright over their contributions to Caffe2. The project versioning records all such contribution and copyright details. If a contributor wants to further mark their specific copyright on a particular contribution, they should indicate their copyright solely in the commit message of the change when it is committed.

All rights reserved.

Redistribution and use in source and binary forms, with or without modification, are permitted provided that the following conditions are met:

1. Redistributions of source code must retain the above copyright notice, this list of conditions and the following disclaimer.

2. Redistributions in binary form must reproduce the above copyright notice, this list of conditions and the following disclaimer in the documentation and/or other materials provided with the distribution.

3. Neither the names of Facebook, Deepmind Technologies, NYU, NEC Laboratories America and IDIAP Research Institute nor the names of its contributors may be used to endorse or promote products derived from this software without specific prior written permission.

THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS "AS IS" AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT OWNER OR CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.)";

// Builds a level-one Markdown heading that is itself a link: "a/b" and "t" give "# [a/b](t)" and a
// blank line. The blank line ends the block, so whatever is appended next starts a new one. The
// first piece has to be a std::string, because two C strings cannot be joined with +.
std::string heading(const char* repository, const char* target) {
    return std::string("# [") + repository + "](" + target + ")\n\n";
}

std::string mit(const char* copyright) {
    return std::string("MIT License\n\n") + copyright + "\n\n" + kMITLicense + "\n\n";
}

// The open-source work the app builds on. The service clients and the default inpainting model
// are our own code and need no entry.
std::string makeAcknowledgements() {
    // Each entry is a heading followed by its licence. The pieces are simply appended, which works
    // because each ends with its own blank line.
    std::string text;
    text +=
        heading("tabler/tabler-icons", "https://github.com/tabler/tabler-icons/blob/main/LICENSE");
    // Written without a helper, so it supplies the two line breaks itself; without them the
    // licence title would run into this paragraph.
    text += "The laurel artwork is adapted from the \"laurel-wreath\" icon of Tabler Icons.\n\n";
    text += mit("Copyright (c) 2020-2024 Paweł Kuna");
    text += heading("pytorch/pytorch", "https://github.com/pytorch/pytorch/blob/main/LICENSE");
    text += std::string("BSD-style license\n\n") + kPyTorchLicense + "\n\n";
    text += heading("dbolya/yolact", "https://github.com/dbolya/yolact");
    text += mit("Copyright (c) 2019 Daniel Bolya");
    // No trailing blank lines after the last licence.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // The text now ends with the last sentence of the MIT terms, the two line breaks added by
    // mit() having been removed.
    return text;
}

} // namespace

// Assembles the text on the first call and returns the same string afterwards, so redrawing the
// screen does not join it again. The initialisation of a local static is thread-safe, and the
// reference stays valid until static objects are destroyed at exit.
const std::string& AttributionView::acknowledgements() {
    static const std::string text = makeAcknowledgements();
    return text;
}

} // namespace vx
