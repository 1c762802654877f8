// The feature areas of the application, in order: the sidebar shows the main
// pages in this order and the router tries the routes in it. Adding an area
// is its folder under features/ and one line here.
import type { FeatureArea } from "../core/feature";
import desk from "./desk";
import calendar from "./calendar";
import tasks from "./tasks";
import connect from "./connect";
import listen from "./listen";
import today from "./today";
import oru from "./oru";
import notes from "./notes";
import files from "./files";
import sheets from "./sheets";
import docs from "./docs";
import pages from "./pages";
import reader from "./reader";
import scripts from "./scripts";
import projects from "./projects";
import mail from "./mail";
import tags from "./tags";
import settings from "./settings";
import transfer from "./transfer";
import trash from "./trash";
import signin from "./signin";
import account from "./account";
import schedule from "./schedule";
import meet from "./meet";
import automation from "./automation";
import graph from "./graph";
import canvas from "./canvas";
import slides from "./slides";
import discover from "./discover";

export const FEATURES: readonly FeatureArea[] = [
  desk, calendar, tasks, connect, listen, today, oru, notes, files, sheets, reader, docs, pages, scripts, projects, mail, tags, settings, transfer, trash,
  signin, account, schedule, meet, automation, graph, canvas, slides, discover,
];
