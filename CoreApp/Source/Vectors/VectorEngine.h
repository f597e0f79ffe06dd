#pragma once

/** A similarity-vector engine (0: the sound-signature engine, 1: the sound-match engine).
    Made by VectorEngineFactory; its operations come with the engines themselves. */
class VectorEngine
{
public:
    virtual ~VectorEngine() = default;
};
