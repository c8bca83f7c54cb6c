// relinfo's DOS program: start-up, document copy, the interactive viewer, exit code 0.
#pragma once

int ViewerMain();
