// Every page and sheet of the window in English, in both looks, against WCAG 2.1 AA.
import { windowPassesAxe } from "./accessibility.mjs";

windowPassesAxe("en");
