#pragma once

// The model file readers: MD3, MD5 mesh and IQM, from file bytes to the
// processor-side records of ModelTypes.h. Refusals warn naming the file and
// return null (the registry then answers handle 0); oversized surfaces and
// bad MD5 parents are drops, as the format rules say. Main thread.

#include <functional>
#include <memory>
#include <string>

#include "renderer/world/ModelTypes.h"

// Finds a model material by name (material type 1, flags 1); null for the
// default placeholder.
using FindModelMaterial = std::function<const void*(const std::string& name)>;

std::unique_ptr<MDVModel> LoadMD3(const std::string& name, const std::string& data, const FindModelMaterial& find);

// Tag number found in the frame (clamped to the model's frames) and out set,
// or -1 and out null.
int FindModelTag(const MDVModel& model, int frame, const char* tagName, int first, const MDVTag** out);

// gpuBoneLimit is the most bones one GPU-skinned draw may use.
std::unique_ptr<MD5Model> LoadMD5Mesh(const std::string& name, const std::string& text, const FindModelMaterial& find,
                                      int gpuBoneLimit);

std::unique_ptr<IQModel> LoadIQM(const std::string& name, const std::string& data, const FindModelMaterial& find);
