// Included from below in this fixture.
#pragma once
