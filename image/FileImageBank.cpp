#include "image/Image.h"
#include "image/ImageBank.h"
#include "image/PictureSize.h"

#include <SDL/SDL_image.h>

#include <new>

Image* FileImageBank::load(const char* name)
{
    SDL_RWops* stream = SDL_RWFromFile(name, "rb");
    if (!stream)
        return nullptr;
    return loadFromStream(stream, true);
}

Image* FileImageBank::loadFromStream(SDL_RWops* stream, bool closeStream)
{
    SDL_Surface* surface = loadSurfaceFromStream(stream, closeStream);
    if (!surface)
        return nullptr;
    return createImage(surface);
}

SDL_Surface* FileImageBank::loadSurfaceFromStream(SDL_RWops* stream, bool closeStream)
{
    // A few bytes of header can ask the decoder for gigabytes: a picture
    // whose size is unknown, or far beyond the screen it is drawn on, is
    // refused before decoding, as a picture that failed.
    PictureSize size;
    const SDL_Surface* screen = SDL_GetVideoSurface();
    if (stream && !(readPictureSize(stream, size) &&
                    pictureWithinBudget(size, screen ? screen->w : 0, screen ? screen->h : 0))) {
        if (closeStream)
            SDL_RWclose(stream);
        return nullptr;
    }
    // The decoder recognises the format from the bytes themselves.
    return IMG_Load_RW(stream, closeStream ? 1 : 0);
}

SDL_Surface* FileImageBank::loadSurface(const char* name)
{
    SDL_RWops* stream = SDL_RWFromFile(name, "rb");
    if (!stream)
        return nullptr;
    return loadSurfaceFromStream(stream, true);
}

Image* FileImageBank::createImage(SDL_Surface* surface)
{
    if (!surface)
        return nullptr;
    Image* image = new (std::nothrow) Image(surface);
    // The surface was handed over; with no Image to own it, it would leak.
    if (!image)
        SDL_FreeSurface(surface);
    return image;
}
