#pragma once

// What the forward light loops and the shadow maps share: the matrices they
// load, entity orientation, and the bias matrices of the attenuation and
// shadow look-ups. Back-end thread only.

#include "renderer/backend/Passes.h"

namespace LightPasses {

// The current model-view and projection (with the model-view-projection
// kept in step) on the top of the cache's matrix stack.
void LoadModelView(const Matrix4& m);
void LoadProjection(const Matrix4& m);

// A scale and translation of x, y and z.
Matrix4 Bias(float sx, float sy, float sz, float tx, float ty, float tz);

// The entity's model matrix; identity for the world (null).
Matrix4 ModelMatrix(const trRefEntity_t* entity);

// Makes the entity current with the view's orientation of it, loads its
// model-view and sets the depth range for depth-hacked entities. Returns
// true when the depth range was narrowed.
bool SetEntity(const trRefEntity_t* entity, bool depthHackWasSet);

void SetCurrentLight(trRefLight_t* light);

// glScissor with the interaction's rectangle, and back to the view's.
void InteractionScissor(const interaction_t& ia);
void ViewScissor();

}  // namespace LightPasses
