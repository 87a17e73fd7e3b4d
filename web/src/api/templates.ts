// The template commands of the template sheet, import and export. A missing argument travels as null.
import { buildMethods, type Method } from "./table";

export const TEMPLATES_TABLE =
  "listSystemTemplates previewSystemTemplate:sourceKind,source,project pickTemplateFile:project deleteSavedTemplate:id applySystemTemplate:project,sourceKind,source,options createProjectFromTemplate:name,sourceKind,source,options inspectProjectTemplate:project exportProjectTemplateCode:project,options exportProjectTemplateFile:project,options uploadProjectTemplateWeb:project,options saveProjectTemplate:project,options";

export const templates: Record<string, Method> = buildMethods(TEMPLATES_TABLE, "null");
